// Vulkan instance, adapters and device opening.

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "platform/gpu/vulkan/vk_local.h"

namespace korvale::gpu::vk {

// Starts Vulkan, lists the GPUs fit for this backend and opens a device on a chosen one.
// `create_vulkan_instance` checks extensions and layers, creates the instance and wraps it in an
// `InstanceVk`, whose `adapters` filters, describes and sorts the physical devices. An `AdapterVk`
// then opens its device through `request_device`, which fills a `Context` and hands it to a
// `DeviceVk`. `InstanceShared` is held by reference count from the instance, its adapters and each
// `Context`, so the VkInstance goes after the last of them. Its destructor must remove the
// messenger first, because that call needs a live instance.
InstanceShared::~InstanceShared() {
    if (messenger != VK_NULL_HANDLE) {
        // The destroy function belongs to an extension, so it is looked up through the instance
        // rather than linked directly, and the lookup has to happen while the instance still
        // exists.
        auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
        if (destroy) destroy(instance, messenger, nullptr);
    }
    if (instance != VK_NULL_HANDLE) vkDestroyInstance(instance, nullptr);
}

// Gives the words that follow a colon in this backend's error messages. A code without a case
// keeps its number, so VK_TIMEOUT, which is 2, becomes "Vulkan error 2".
std::string result_text(VkResult r) {
    switch (r) {
        case VK_ERROR_OUT_OF_HOST_MEMORY:
            return "out of host memory";
        case VK_ERROR_OUT_OF_DEVICE_MEMORY:
            return "out of device memory";
        case VK_ERROR_INITIALIZATION_FAILED:
            return "initialisation failed";
        case VK_ERROR_DEVICE_LOST:
            return "the device was lost";
        case VK_ERROR_LAYER_NOT_PRESENT:
            return "a layer is missing";
        case VK_ERROR_EXTENSION_NOT_PRESENT:
            return "an extension is missing";
        case VK_ERROR_FEATURE_NOT_PRESENT:
            return "a feature is missing";
        case VK_ERROR_INCOMPATIBLE_DRIVER:
            return "no compatible driver";
        case VK_ERROR_SURFACE_LOST_KHR:
            return "the surface was lost";
        case VK_ERROR_OUT_OF_DATE_KHR:
            return "the surface is out of date";
        case VK_ERROR_NATIVE_WINDOW_IN_USE_KHR:
            return "the window is in use";
        default:
            return fmt::format("Vulkan error {}", int(r));
    }
}

namespace {

// Vulkan calls this during the API call that raised the message, on the thread that made it.
// `user` must be the `InstanceShared` set as `pUserData`, as it is used without a null check.
VKAPI_ATTR VkBool32 VKAPI_CALL on_debug_message(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                                VkDebugUtilsMessageTypeFlagsEXT,
                                                const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                void* user) {
    auto* shared = static_cast<InstanceShared*>(user);
    // The view points into memory that Vulkan owns and that lasts only for this callback, so a
    // handler that keeps the text must copy it.
    const std::string_view text = data && data->pMessage ? data->pMessage : "(no text)";
    if (shared->on_message) {
        shared->on_message(text);
    } else {
        fmt::print(stderr, "Vulkan validation: {}\n", text);
    }
    // VK_FALSE lets the Vulkan call that raised the message carry on; VK_TRUE would ask the layer
    // to abort it.
    return VK_FALSE;
}

// Compares the characters, not the pointers, and needs the full name: "VK_KHR_surface" does not
// match a longer name that begins with it.
bool has_extension(const std::vector<VkExtensionProperties>& list, const char* name) {
    return std::any_of(list.begin(), list.end(),
                       [&](const auto& e) { return std::strcmp(e.extensionName, name) == 0; });
}

// A type that Vulkan adds later falls into `other`, which `rank` places behind discrete and
// integrated GPUs but ahead of virtual ones and the CPU.
DeviceType device_type(VkPhysicalDeviceType t) {
    switch (t) {
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
            return DeviceType::discrete_gpu;
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
            return DeviceType::integrated_gpu;
        case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
            return DeviceType::virtual_gpu;
        case VK_PHYSICAL_DEVICE_TYPE_CPU:
            return DeviceType::cpu;
        default:
            return DeviceType::other;
    }
}

// Lower is better.
int rank(DeviceType t, PowerPreference p) {
    // The preference only swaps the first two places. With `low_power` an integrated GPU gets 0
    // and a discrete one 1; with any other value it is the reverse. The remaining types keep their
    // rank either way.
    switch (t) {
        case DeviceType::discrete_gpu:
            return p == PowerPreference::low_power ? 1 : 0;
        case DeviceType::integrated_gpu:
            return p == PowerPreference::low_power ? 0 : 1;
        case DeviceType::other:
            return 2;
        case DeviceType::virtual_gpu:
            return 3;
        case DeviceType::cpu:
            return 4;
    }
    // Reached only by a value outside the listed cases, which then sorts last.
    return 5;
}

// Translates what the driver reports into the `Limits` of the adapter. Most fields are copied; a
// few are capped at what the encoder can hold or are fixed numbers that don't come from the
// device.
Limits limits_of(VkPhysicalDevice physical) {
    VkPhysicalDeviceMaintenance3Properties m3{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES};
    // Chaining `m3` behind `p2` makes the one query below fill both records, so `m3` is readable
    // only after that call.
    VkPhysicalDeviceProperties2 p2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &m3};
    vkGetPhysicalDeviceProperties2(physical, &p2);
    const VkPhysicalDeviceLimits& v = p2.properties.limits;
    Limits l;
    l.max_texture_dimension_1d = v.maxImageDimension1D;
    l.max_texture_dimension_2d = v.maxImageDimension2D;
    l.max_texture_dimension_3d = v.maxImageDimension3D;
    l.max_texture_array_layers = v.maxImageArrayLayers;
    // `EncoderVk` stores bound groups in `groups_[4]`, so a device that reports 32 sets still gets
    // 4 here. Raising the cap without growing that array would let an index run past its end.
    l.max_bind_groups = std::min<std::uint32_t>(v.maxBoundDescriptorSets, 4);
    l.max_bindings_per_bind_group = 1000;
    l.max_dynamic_uniform_buffers_per_pipeline_layout = v.maxDescriptorSetUniformBuffersDynamic;
    l.max_dynamic_storage_buffers_per_pipeline_layout = v.maxDescriptorSetStorageBuffersDynamic;
    l.max_sampled_textures_per_shader_stage = v.maxPerStageDescriptorSampledImages;
    l.max_samplers_per_shader_stage = v.maxPerStageDescriptorSamplers;
    l.max_storage_buffers_per_shader_stage = v.maxPerStageDescriptorStorageBuffers;
    l.max_storage_textures_per_shader_stage = v.maxPerStageDescriptorStorageImages;
    l.max_uniform_buffers_per_shader_stage = v.maxPerStageDescriptorUniformBuffers;
    l.max_uniform_buffer_binding_size = v.maxUniformBufferRange;
    l.max_storage_buffer_binding_size = v.maxStorageBufferRange;
    l.min_uniform_buffer_offset_alignment = std::uint32_t(v.minUniformBufferOffsetAlignment);
    l.min_storage_buffer_offset_alignment = std::uint32_t(v.minStorageBufferOffsetAlignment);
    // The recording state keeps eight slots, as it keeps four groups.
    l.max_vertex_buffers = std::min<std::uint32_t>(v.maxVertexInputBindings, 8);
    // A buffer gets a memory allocation of its own, so the largest single allocation also bounds
    // the buffer size.
    l.max_buffer_size = m3.maxMemoryAllocationSize;
    l.max_vertex_attributes = v.maxVertexInputAttributes;
    l.max_vertex_buffer_array_stride = v.maxVertexInputBindingStride;
    l.max_inter_stage_shader_components = v.maxVertexOutputComponents;
    l.max_color_attachments = v.maxColorAttachments;
    l.max_color_attachment_bytes_per_sample = 32;
    l.max_push_constant_size = v.maxPushConstantsSize;
    l.max_non_sampler_bindings = 1'000'000;
    return l;
}

// The order of `choices` is the order of preference. A format counts only if optimal tiling allows
// it both as a depth attachment and as a sampled texture; one of the two is not enough.
// VK_FORMAT_UNDEFINED means that none fits.
VkFormat first_depth_format(VkPhysicalDevice physical, std::initializer_list<VkFormat> choices) {
    for (VkFormat f : choices) {
        VkFormatProperties p;
        vkGetPhysicalDeviceFormatProperties(physical, f, &p);
        const VkFormatFeatureFlags need =
            VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
        if ((p.optimalTilingFeatures & need) == need) return f;
    }
    return VK_FORMAT_UNDEFINED;
}

class AdapterVk final : public AdapterCore {
public:
    // `family` must be a queue family of `physical` that can do graphics, and present when a
    // surface was given; `InstanceVk::adapters` makes that choice, and `request_device` relies on
    // it without checking again.
    AdapterVk(std::shared_ptr<InstanceShared> shared, VkPhysicalDevice physical, std::uint32_t family)
        : shared_(std::move(shared)), physical_(physical), family_(family) {}

    VkPhysicalDevice physical() const { return physical_; }

    // Opens the logical device in steps: choose extensions and features, create the device, then
    // fill the `Context` with what later objects look up. An error after the `Context` exists
    // drops its only reference, so its destructor runs on the way out.
    Result<std::shared_ptr<DeviceCore>> request_device(const DeviceDesc&) override {
        std::uint32_t n = 0;
        // The usual Vulkan pair of calls: with a null array the first only reports the count, and
        // the second fills the storage sized from it.
        vkEnumerateDeviceExtensionProperties(physical_, nullptr, &n, nullptr);
        std::vector<VkExtensionProperties> extensions(n);
        vkEnumerateDeviceExtensionProperties(physical_, nullptr, &n, extensions.data());
        std::vector<const char*> enable;
        // The swapchain extension is optional here, so a device without it can still be opened for
        // work that shows nothing on screen.
        if (has_extension(extensions, VK_KHR_SWAPCHAIN_EXTENSION_NAME))
            enable.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);

        VkPhysicalDeviceFeatures have{};
        vkGetPhysicalDeviceFeatures(physical_, &have);
        // Only features that the adapter reports are asked for, because vkCreateDevice fails when
        // an unsupported one is requested. The fields left at zero stay off.
        VkPhysicalDeviceFeatures want{};
        // Out-of-range vertex and index reads by a draw read zeros rather than stray memory.
        want.robustBufferAccess = have.robustBufferAccess;
        want.independentBlend = have.independentBlend;
        want.samplerAnisotropy = have.samplerAnisotropy;
        want.depthBiasClamp = have.depthBiasClamp;
        // Unlike the other three features, this one is required. The test comes before anything is
        // created, so there is nothing to release.
        if (!have.independentBlend) return Error{"the adapter can't blend colour targets independently"};

        VkPhysicalDeviceVulkan13Features v13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
        // The backend makes no render pass objects, so passes depend on this feature. Vulkan 1.3
        // obliges a device to support it, and `adapters` has already skipped older devices.
        v13.dynamicRendering = VK_TRUE;
        const float priority = 1.0f;
        VkDeviceQueueCreateInfo queue_info{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
        queue_info.queueFamilyIndex = family_;
        queue_info.queueCount = 1;
        queue_info.pQueuePriorities = &priority;
        // The 1.3 features travel in the `pNext` chain while the older ones go through
        // `pEnabledFeatures`. Both may be used together as long as no VkPhysicalDeviceFeatures2
        // joins the chain.
        VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, &v13};
        info.queueCreateInfoCount = 1;
        info.pQueueCreateInfos = &queue_info;
        info.enabledExtensionCount = std::uint32_t(enable.size());
        info.ppEnabledExtensionNames = enable.data();
        info.pEnabledFeatures = &want;

        auto ctx = std::make_shared<Context>();
        // Holding the instance from the `Context` keeps the VkInstance alive for as long as any
        // object still holds the device.
        ctx->instance = shared_;
        ctx->physical = physical_;
        if (VkResult r = vkCreateDevice(physical_, &info, nullptr, &ctx->device); r != VK_SUCCESS)
            return Error{fmt::format("the device did not open: {}", result_text(r))};
        vkGetPhysicalDeviceMemoryProperties(physical_, &ctx->memory);
        ctx->depth_bias_clamp = want.depthBiasClamp == VK_TRUE;
        // A device that can't use the 24-bit format gets 32-bit float depth instead, so the real
        // precision may be higher than the field's name suggests.
        ctx->depth24 = first_depth_format(physical_, {VK_FORMAT_X8_D24_UNORM_PACK32, VK_FORMAT_D32_SFLOAT});
        ctx->depth24_stencil8 =
            first_depth_format(physical_, {VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT});
        if (ctx->depth24 == VK_FORMAT_UNDEFINED || ctx->depth24_stencil8 == VK_FORMAT_UNDEFINED)
            return Error{"the adapter lacks the depth formats"};
        // Without the feature the field keeps its default of 1, and the device limit is not read,
        // since it may only be used when the feature is on.
        if (want.samplerAnisotropy) {
            VkPhysicalDeviceProperties p;
            vkGetPhysicalDeviceProperties(physical_, &p);
            ctx->max_anisotropy = p.limits.maxSamplerAnisotropy;
        }
        VkCommandPoolCreateInfo pool{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        // The reset flag lets one command buffer be reset by itself, which reusing finished
        // buffers from `spare_commands_` needs. The transient flag tells the driver that
        // recordings are short-lived.
        pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT | VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
        // Command buffers can only be submitted to queues of their pool's family, so this must be
        // the family that the queue below comes from.
        pool.queueFamilyIndex = family_;
        if (VkResult r = vkCreateCommandPool(ctx->device, &pool, nullptr, &ctx->command_pool);
            r != VK_SUCCESS)
            return Error{fmt::format("no command pool: {}", result_text(r))};
        VkQueue queue = VK_NULL_HANDLE;
        // Index 0 is the only valid one, as a single queue was requested. The handle is fetched
        // before `ctx` is moved away in the next statement.
        vkGetDeviceQueue(ctx->device, family_, 0, &queue);
        auto device = std::make_shared<DeviceVk>(std::move(ctx), queue, family_);
        return std::shared_ptr<DeviceCore>(std::move(device));
    }

private:
    std::shared_ptr<InstanceShared> shared_;
    VkPhysicalDevice physical_;
    std::uint32_t family_;
};

class InstanceVk final : public InstanceCore {
public:
    explicit InstanceVk(std::shared_ptr<InstanceShared> shared) : shared_(std::move(shared)) {
        backend = Backend::vulkan;
    }

    Result<std::shared_ptr<SurfaceCore>> create_surface(void* native_window) override;

    // Returns the usable adapters, best first. A device is dropped if it is older than Vulkan 1.3,
    // is not a CPU device when the fallback is forced, or has no suitable queue family. The result
    // is empty when none remains.
    std::vector<std::shared_ptr<AdapterCore>> adapters(const RequestAdapterOptions& options,
                                                       const SurfaceCore* surface) override {
        std::uint32_t n = 0;
        vkEnumeratePhysicalDevices(shared_->instance, &n, nullptr);
        std::vector<VkPhysicalDevice> devices(n);
        vkEnumeratePhysicalDevices(shared_->instance, &n, devices.data());
        std::vector<std::shared_ptr<AdapterCore>> out;
        for (VkPhysicalDevice d : devices) {
            VkPhysicalDeviceProperties props;
            vkGetPhysicalDeviceProperties(d, &props);
            // Vulkan packs major, minor and patch from high bits to low, so a plain comparison
            // orders versions: 1.2.200 is skipped, while 1.3.0 and anything later pass.
            if (props.apiVersion < VK_API_VERSION_1_3) continue;
            const DeviceType type = device_type(props.deviceType);
            if (options.force_fallback_adapter && type != DeviceType::cpu) continue;
            std::uint32_t qn = 0;
            vkGetPhysicalDeviceQueueFamilyProperties(d, &qn, nullptr);
            std::vector<VkQueueFamilyProperties> families(qn);
            vkGetPhysicalDeviceQueueFamilyProperties(d, &qn, families.data());
            std::optional<std::uint32_t> family;
            // Takes the first family that does graphics and, when a surface is given, can also
            // present to it, because the device opens just one queue for both jobs. If family 0
            // only does compute and family 1 does graphics and presents, the result is 1.
            for (std::uint32_t i = 0; i < qn && !family; ++i) {
                if (!(families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT)) continue;
                if (surface != nullptr && !surface_supports(surface, d, i)) continue;
                family = i;
            }
            if (!family) continue;
            auto a = std::make_shared<AdapterVk>(shared_, d, *family);
            a->info.name = props.deviceName;
            a->info.device_type = type;
            a->info.backend = Backend::vulkan;
            a->info.vendor_id = props.vendorID;
            a->info.device_id = props.deviceID;
            a->limits = limits_of(d);
            out.push_back(std::move(a));
        }
        // A stable sort keeps devices of equal rank in the order the driver listed them, so two
        // discrete GPUs don't change places.
        std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) {
            return rank(a->info.device_type, options.power_preference) <
                   rank(b->info.device_type, options.power_preference);
        });
        return out;
    }

private:
    static bool surface_supports(const SurfaceCore* surface, VkPhysicalDevice d, std::uint32_t family);
    std::shared_ptr<InstanceShared> shared_;
};

}  // namespace

// The cast is unchecked, so the adapter must be one that this backend's `adapters` made.
VkPhysicalDevice adapter_physical(const AdapterCore& adapter) {
    return static_cast<const AdapterVk&>(adapter).physical();
}

bool InstanceVk::surface_supports(const SurfaceCore* surface, VkPhysicalDevice d, std::uint32_t family) {
    // Starting from VK_FALSE means that a query that fails without writing an answer counts as no
    // support.
    VkBool32 ok = VK_FALSE;
    vkGetPhysicalDeviceSurfaceSupportKHR(d, family, surface_handle(*surface), &ok);
    return ok == VK_TRUE;
}

Result<std::shared_ptr<SurfaceCore>> InstanceVk::create_surface(void* native_window) {
    return create_surface_vk(shared_, native_window);
}

}  // namespace korvale::gpu::vk

namespace korvale::gpu::detail {

// Builds the instance for the Vulkan backend or returns the reason it can't. Missing surface
// extensions are passed over, but when validation is asked for, a missing debug extension, layer
// or messenger is an error, so a caller never runs unchecked by accident.
Result<std::shared_ptr<InstanceCore>> create_vulkan_instance(const InstanceDesc& desc) {
    using namespace vk;
    std::uint32_t n = 0;
    if (vkEnumerateInstanceExtensionProperties(nullptr, &n, nullptr) != VK_SUCCESS)
        return Error{"no Vulkan loader answered"};
    std::vector<VkExtensionProperties> available(n);
    vkEnumerateInstanceExtensionProperties(nullptr, &n, available.data());

    // Every window-system surface kind the loader offers, so any SDL window can get a surface.
    std::vector<const char*> extensions;
    for (const char* name : {"VK_KHR_surface", "VK_KHR_xlib_surface", "VK_KHR_xcb_surface",
                             "VK_KHR_wayland_surface", "VK_KHR_win32_surface"}) {
        // Naming an extension that the loader lacks would make vkCreateInstance fail, so each name
        // is tested first. A Linux loader typically offers no Win32 surface, for example, and that
        // name is left out.
        if (has_extension(available, name)) extensions.push_back(name);
    }
    std::vector<const char*> layers;
    if (desc.validation) {
        if (!has_extension(available, VK_EXT_DEBUG_UTILS_EXTENSION_NAME))
            return Error{"validation asked for, but the debug-utils extension is missing"};
        extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
        std::uint32_t ln = 0;
        vkEnumerateInstanceLayerProperties(&ln, nullptr);
        std::vector<VkLayerProperties> all(ln);
        vkEnumerateInstanceLayerProperties(&ln, all.data());
        const char* validation_layer = "VK_LAYER_KHRONOS_validation";
        if (!std::any_of(all.begin(), all.end(),
                         [&](const auto& l) { return std::strcmp(l.layerName, validation_layer) == 0; }))
            return Error{"validation asked for, but the validation layer is not installed"};
        layers.push_back(validation_layer);
    }

    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "Korvale";
    app.pEngineName = "Korvale";
    // This is the highest version the program will use, not a demand on the GPUs; older devices
    // may still be listed and are filtered out in `adapters`.
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.pApplicationInfo = &app;
    info.enabledExtensionCount = std::uint32_t(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    info.enabledLayerCount = std::uint32_t(layers.size());
    info.ppEnabledLayerNames = layers.data();

    // Made before the instance because its address and handler must be ready for messages sent
    // during vkCreateInstance.
    auto shared = std::make_shared<InstanceShared>();
    shared->on_message = desc.on_validation_message;
    VkDebugUtilsMessengerCreateInfoEXT messenger{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    messenger.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    messenger.messageType =
        VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT;
    messenger.pfnUserCallback = on_debug_message;
    // A raw pointer is enough: moving the `shared_ptr` doesn't move the record, and its destructor
    // body removes the messenger and the instance before `on_message` is destroyed.
    messenger.pUserData = shared.get();
    // The messenger created further down needs a finished instance, so it can't report on
    // vkCreateInstance or vkDestroyInstance. The chained record covers those two calls.
    if (desc.validation) info.pNext = &messenger;  // also covers instance creation itself

    if (VkResult r = vkCreateInstance(&info, nullptr, &shared->instance); r != VK_SUCCESS)
        return Error{fmt::format("the Vulkan instance did not start: {}", result_text(r))};
    if (desc.validation) {
        auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(shared->instance, "vkCreateDebugUtilsMessengerEXT"));
        // Returning an error here releases the last reference to `shared`, whose destructor then
        // destroys the instance that was just created.
        if (create == nullptr ||
            create(shared->instance, &messenger, nullptr, &shared->messenger) != VK_SUCCESS)
            return Error{"the validation messenger did not start"};
    }
    return std::shared_ptr<InstanceCore>(std::make_shared<InstanceVk>(std::move(shared)));
}

}  // namespace korvale::gpu::detail
