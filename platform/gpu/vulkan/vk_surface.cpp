// Vulkan window surface and swapchain.
//
// Acquisition waits on a fence, so a frame's work never has to wait on a semaphore: the image is
// free once acquire returns. Presenting moves the image to PRESENT_SRC in a small command list that
// signals the image's own semaphore, which the present waits on.

#include <SDL.h>
#include <SDL_vulkan.h>
#include <fmt/format.h>

#include <algorithm>

#include "platform/gpu/vulkan/vk_local.h"

namespace korvale::gpu::vk {

namespace {

constexpr std::uint64_t acquire_timeout_ns = 1'000'000'000;

PresentMode present_mode(VkPresentModeKHR m, bool& known) {
    known = true;
    switch (m) {
        case VK_PRESENT_MODE_FIFO_KHR:
            return PresentMode::fifo;
        case VK_PRESENT_MODE_FIFO_RELAXED_KHR:
            return PresentMode::fifo_relaxed;
        case VK_PRESENT_MODE_IMMEDIATE_KHR:
            return PresentMode::immediate;
        case VK_PRESENT_MODE_MAILBOX_KHR:
            return PresentMode::mailbox;
        default:
            known = false;
            return PresentMode::fifo;
    }
}

VkPresentModeKHR vk_present_mode(PresentMode m) {
    switch (m) {
        case PresentMode::fifo_relaxed:
            return VK_PRESENT_MODE_FIFO_RELAXED_KHR;
        case PresentMode::immediate:
            return VK_PRESENT_MODE_IMMEDIATE_KHR;
        case PresentMode::mailbox:
            return VK_PRESENT_MODE_MAILBOX_KHR;
        default:
            return VK_PRESENT_MODE_FIFO_KHR;
    }
}

VkCompositeAlphaFlagBitsKHR vk_alpha(CompositeAlphaMode m) {
    switch (m) {
        case CompositeAlphaMode::premultiplied:
            return VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR;
        case CompositeAlphaMode::postmultiplied:
            return VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR;
        case CompositeAlphaMode::inherit:
            return VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
        default:
            return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    }
}

class SurfaceVk final : public SurfaceCore {
public:
    SurfaceVk(std::shared_ptr<InstanceShared> shared, VkSurfaceKHR surface)
        : shared_(std::move(shared)), surface_(surface) {}

    ~SurfaceVk() override {
        drop_swapchain();
        if (acquire_fence_ != VK_NULL_HANDLE) vkDestroyFence(ctx_->device, acquire_fence_, nullptr);
        vkDestroySurfaceKHR(shared_->instance, surface_, nullptr);
    }

    VkSurfaceKHR handle() const { return surface_; }

    Result<SurfaceCapabilities> capabilities(const AdapterCore& adapter) const override {
        const VkPhysicalDevice physical = adapter_physical(adapter);
        VkSurfaceCapabilitiesKHR caps;
        if (VkResult r = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, surface_, &caps);
            r != VK_SUCCESS)
            return Error{fmt::format("the surface's capabilities can't be read: {}", result_text(r))};
        SurfaceCapabilities out;
        std::uint32_t n = 0;
        vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface_, &n, nullptr);
        std::vector<VkSurfaceFormatKHR> formats(n);
        vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface_, &n, formats.data());
        for (const VkSurfaceFormatKHR& f : formats) {
            const TextureFormat t = from_vk_format(f.format);
            if (t == TextureFormat::undefined || f.colorSpace != VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) continue;
            if (std::find(out.formats.begin(), out.formats.end(), t) == out.formats.end())
                out.formats.push_back(t);
        }
        std::stable_partition(out.formats.begin(), out.formats.end(),
                              [](TextureFormat f) { return is_srgb(f); });
        vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface_, &n, nullptr);
        std::vector<VkPresentModeKHR> modes(n);
        vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface_, &n, modes.data());
        for (VkPresentModeKHR m : modes) {
            bool known = false;
            const PresentMode p = present_mode(m, known);
            if (known) out.present_modes.push_back(p);
        }
        const std::pair<VkCompositeAlphaFlagBitsKHR, CompositeAlphaMode> alphas[] = {
            {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, CompositeAlphaMode::opaque},
            {VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR, CompositeAlphaMode::premultiplied},
            {VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR, CompositeAlphaMode::postmultiplied},
            {VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR, CompositeAlphaMode::inherit},
        };
        for (const auto& [bit, mode] : alphas) {
            if (caps.supportedCompositeAlpha & bit) out.alpha_modes.push_back(mode);
        }
        out.usages = TextureUsage::render_attachment;
        if (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT)
            out.usages = out.usages | TextureUsage::copy_src;
        if (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT)
            out.usages = out.usages | TextureUsage::copy_dst;
        if (caps.supportedUsageFlags & VK_IMAGE_USAGE_SAMPLED_BIT)
            out.usages = out.usages | TextureUsage::texture_binding;
        if (out.formats.empty()) return Error{"the surface offers no format"};
        return out;
    }

    Status configure(DeviceCore& device_core, const SurfaceConfiguration& config) override {
        auto& device = static_cast<DeviceVk&>(device_core);
        if (!config.view_formats.empty() &&
            !(config.view_formats.size() == 1 && config.view_formats[0] == config.format))
            return Error{"configure: view formats on a surface are not supported"};
        if (device_ && device_.get() != &device)
            return Error{"configure: the surface belongs to another device"};
        if (!device_) {
            device_ = std::static_pointer_cast<DeviceVk>(device.shared_from_this());
            ctx_ = device_->context();
            VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
            if (VkResult r = vkCreateFence(ctx_->device, &fi, nullptr, &acquire_fence_); r != VK_SUCCESS)
                return Error{fmt::format("configure: {}", result_text(r))};
        }
        if (holding_) return Error{"configure: a surface texture is still held; present it first"};
        if (Status s = device_->wait_idle(); s.failed()) return s;

        VkSurfaceCapabilitiesKHR caps;
        if (VkResult r = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(ctx_->physical, surface_, &caps);
            r != VK_SUCCESS)
            return Error{fmt::format("configure: {}", result_text(r))};
        VkExtent2D extent{config.width, config.height};
        extent.width = std::clamp(extent.width, caps.minImageExtent.width,
                                  std::max(caps.minImageExtent.width, caps.maxImageExtent.width));
        extent.height = std::clamp(extent.height, caps.minImageExtent.height,
                                   std::max(caps.minImageExtent.height, caps.maxImageExtent.height));
        if (extent.width == 0 || extent.height == 0) return Error{"configure: the window has no area"};
        std::uint32_t images = std::max(caps.minImageCount, config.desired_maximum_frame_latency + 1);
        if (caps.maxImageCount != 0) images = std::min(images, caps.maxImageCount);

        VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
        info.surface = surface_;
        info.minImageCount = images;
        info.imageFormat = vk_format(config.format);
        info.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
        info.imageExtent = extent;
        info.imageArrayLayers = 1;
        info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
        if (has_all(config.usage, TextureUsage::copy_src)) info.imageUsage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
        if (has_all(config.usage, TextureUsage::copy_dst)) info.imageUsage |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        if (has_all(config.usage, TextureUsage::texture_binding))
            info.imageUsage |= VK_IMAGE_USAGE_SAMPLED_BIT;
        info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
        info.preTransform = caps.currentTransform;
        info.compositeAlpha = vk_alpha(config.alpha_mode);
        info.presentMode = vk_present_mode(config.present_mode);
        info.clipped = VK_TRUE;
        info.oldSwapchain = swapchain_;
        VkSwapchainKHR created = VK_NULL_HANDLE;
        const VkResult r = vkCreateSwapchainKHR(ctx_->device, &info, nullptr, &created);
        drop_swapchain();
        if (r != VK_SUCCESS)
            return Error{fmt::format("configure: the swapchain was not made: {}", result_text(r))};
        swapchain_ = created;

        std::uint32_t n = 0;
        vkGetSwapchainImagesKHR(ctx_->device, swapchain_, &n, nullptr);
        std::vector<VkImage> list(n);
        vkGetSwapchainImagesKHR(ctx_->device, swapchain_, &n, list.data());
        for (VkImage image : list) {
            auto t = std::make_shared<TextureVk>();
            t->owner = device.weak_from_this();
            t->surface = this;
            t->surface_life = weak_from_this();
            t->ctx = ctx_;
            t->image = image;
            t->vk_format = info.imageFormat;
            t->desc.label = "surface";
            t->desc.size = {extent.width, extent.height, 1};
            t->desc.format = config.format;
            t->desc.usage = config.usage;
            textures_.push_back(std::move(t));
            VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
            VkSemaphore s = VK_NULL_HANDLE;
            vkCreateSemaphore(ctx_->device, &si, nullptr, &s);
            rendered_.push_back(s);
        }
        latency_ = config.desired_maximum_frame_latency;
        return {};
    }

    Result<SurfaceTexture> acquire() override {
        if (swapchain_ == VK_NULL_HANDLE) return Error{"acquire: the surface is not configured"};
        if (holding_) return Error{"acquire: the last surface texture has not been presented"};
        std::uint32_t index = 0;
        const VkResult r = vkAcquireNextImageKHR(ctx_->device, swapchain_, acquire_timeout_ns, VK_NULL_HANDLE,
                                                 acquire_fence_, &index);
        SurfaceTexture out;
        switch (r) {
            case VK_SUCCESS:
                out.status = AcquireStatus::good;
                break;
            case VK_SUBOPTIMAL_KHR:
                out.status = AcquireStatus::suboptimal;
                break;
            case VK_TIMEOUT:
            case VK_NOT_READY:
                out.status = AcquireStatus::timeout;
                return out;
            case VK_ERROR_OUT_OF_DATE_KHR:
                out.status = AcquireStatus::outdated;
                return out;
            case VK_ERROR_SURFACE_LOST_KHR:
                out.status = AcquireStatus::lost;
                return out;
            default:
                return Error{fmt::format("acquire: {}", result_text(r))};
        }
        vkWaitForFences(ctx_->device, 1, &acquire_fence_, VK_TRUE, UINT64_MAX);
        vkResetFences(ctx_->device, 1, &acquire_fence_);
        index_ = index;
        holding_ = true;
        textures_[index]->fresh = true;
        out.texture = Texture(std::shared_ptr<TextureImpl>(textures_[index]));
        return out;
    }

    Status present() override {
        if (!holding_) return Error{"present: no surface texture was acquired"};
        holding_ = false;
        const TextureVk& t = *textures_[index_];
        auto cmd = device_->begin_one_shot();
        if (!cmd) return cmd.take_error();
        image_barrier(cmd.value(), t.image, t.fresh ? VK_IMAGE_LAYOUT_UNDEFINED : VK_IMAGE_LAYOUT_GENERAL,
                      VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_IMAGE_ASPECT_COLOR_BIT);
        t.fresh = false;
        vkEndCommandBuffer(cmd.value());
        auto n = device_->submit_raw(cmd.value(), rendered_[index_]);
        if (!n) return n.take_error();
        VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
        info.waitSemaphoreCount = 1;
        info.pWaitSemaphores = &rendered_[index_];
        info.swapchainCount = 1;
        info.pSwapchains = &swapchain_;
        info.pImageIndices = &index_;
        const VkResult r = vkQueuePresentKHR(device_->queue(), &info);
        // Out of date and suboptimal show at the next acquisition; the caller configures again then.
        if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR && r != VK_ERROR_OUT_OF_DATE_KHR &&
            r != VK_ERROR_SURFACE_LOST_KHR)
            return Error{fmt::format("present: {}", result_text(r))};
        // At most `latency_` frames queued ahead of the GPU.
        presents_.push_back(n.value());
        while (presents_.size() > latency_) {
            if (Status s = device_->wait_for(presents_.front()); s.failed()) return s;
            presents_.pop_front();
        }
        return {};
    }

    bool holds(const TextureImpl& texture) const override {
        return holding_ && index_ < textures_.size() && textures_[index_].get() == &texture;
    }

private:
    void drop_swapchain() {
        if (swapchain_ == VK_NULL_HANDLE) return;
        if (device_) (void)device_->wait_idle();
        for (VkSemaphore s : rendered_) vkDestroySemaphore(ctx_->device, s, nullptr);
        rendered_.clear();
        for (auto& t : textures_) t->image = VK_NULL_HANDLE;  // views made of them must not be used again
        textures_.clear();
        vkDestroySwapchainKHR(ctx_->device, swapchain_, nullptr);
        swapchain_ = VK_NULL_HANDLE;
        holding_ = false;
    }

    std::shared_ptr<InstanceShared> shared_;
    VkSurfaceKHR surface_;
    std::shared_ptr<DeviceVk> device_;
    std::shared_ptr<Context> ctx_;
    VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
    VkFence acquire_fence_ = VK_NULL_HANDLE;
    std::vector<std::shared_ptr<TextureVk>> textures_;
    std::vector<VkSemaphore> rendered_;
    std::deque<std::uint64_t> presents_;
    std::uint32_t latency_ = 2;
    std::uint32_t index_ = 0;
    bool holding_ = false;
};

}  // namespace

VkSurfaceKHR surface_handle(const SurfaceCore& surface) {
    return static_cast<const SurfaceVk&>(surface).handle();
}

Result<std::shared_ptr<SurfaceCore>> create_surface_vk(const std::shared_ptr<InstanceShared>& shared,
                                                       void* window) {
    auto* sdl_window = static_cast<SDL_Window*>(window);
    if ((SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_VULKAN) == 0)
        return Error{"create_surface: the window was not made for Vulkan"};
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    if (SDL_Vulkan_CreateSurface(sdl_window, shared->instance, &surface) != SDL_TRUE)
        return Error{fmt::format("create_surface: {}", SDL_GetError())};
    return std::shared_ptr<SurfaceCore>(std::make_shared<SurfaceVk>(shared, surface));
}

}  // namespace korvale::gpu::vk
