// One open instance: its element operations, log-once messages, focus and editing, and bindings.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/runtime/runtime.h"

namespace korvale {

namespace {

// Screens stack by the numeric value of their layer, so the declared order of the `UiLayer`
// enumerators is the drawing order; moving one restacks the screens.
int layer_rank(UiLayer l) { return static_cast<int>(l); }

// Runs `f` on the element's properties when they are of kind `Props`. A null element or another
// kind is passed over silently, so setters can hand in the result of `element(name)` unchecked.
template <class Props, class F>
void with_props(Element* e, F&& f) {
    if (!e) return;
    if (auto* p = std::get_if<Props>(&e->kind)) f(*p);
}

// The pointer leads into the element's own variant, so it holds only while the element stays in
// place and keeps its kind. A slot's label is not covered, so `set_text` leaves slots as they are.
std::string* text_field(Element& e) {
    if (auto* t = std::get_if<TextProps>(&e.kind)) return &t->text;
    if (auto* b = std::get_if<ButtonProps>(&e.kind)) return &b->text;
    if (auto* i = std::get_if<TextInputProps>(&e.kind)) return &i->text;
    return nullptr;
}

// Visits a parent before its children. `f` may change the element it gets, even its children, but
// must not grow or shrink the list being walked. It is passed down as an lvalue because it is
// called again and again.
template <class F>
void each_element(std::vector<Element>& list, F&& f) {
    for (Element& e : list) {
        f(e);
        each_element(e.children, f);
    }
}

}  // namespace

// Looks at the element's own flags alone; whether a parent is hidden plays no part here.
bool is_focusable(const Element& e) {
    if (!e.visible) return false;
    if (const auto* b = std::get_if<ButtonProps>(&e.kind)) return b->enabled;
    if (const auto* t = std::get_if<TextInputProps>(&e.kind)) return t->enabled;
    return false;
}

// Compares layer first, then order, then id. With equal layers, order 0 with id 9 comes before
// order 5 with id 2. The id settles ties, so two screens of equal layer and order don't swap
// places between sorts.
bool OpenScreen::draw_order_less(const OpenScreen& a, const OpenScreen& b) {
    if (a.screen.layer != b.screen.layer) return layer_rank(a.screen.layer) < layer_rank(b.screen.layer);
    if (a.screen.order != b.screen.order) return a.screen.order < b.screen.order;
    return a.id < b.id;
}

// The pointer leads into `screen.elements` and must not be kept across a change to that tree.
// Setters call this for their lookup, so a misspelt name is reported through `log` and otherwise
// does nothing.
Element* OpenScreen::element(std::string_view name) {
    const std::optional<ElementPath> path = Element::find_path(screen.elements, name);
    if (!path) {
        log("no element '" + std::string(name) + "'");
        return nullptr;
    }
    return Element::at_path(screen.elements, *path);
}

// Resolves the name to a path and looks for the placement with the same path. None means either
// that the name is unknown or that the element has no placement; unlike `element`, it logs
// neither.
std::optional<UiPlacement> OpenScreen::element_layout(std::string_view name) const {
    const std::optional<ElementPath> path = Element::find_path(screen.elements, name);
    if (!path) return std::nullopt;
    for (const UiPlacement& p : placements)
        if (p.path == *path) return p;
    return std::nullopt;
}

std::optional<std::array<float, 2>> OpenScreen::element_size(std::string_view name) const {
    const std::optional<UiPlacement> p = element_layout(name);
    if (!p) return std::nullopt;
    return std::array<float, 2>{p->rect.w, p->rect.h};
}

void OpenScreen::set_visible(std::string_view name, bool visible) {
    if (Element* e = element(name)) e->visible = visible;
}
void OpenScreen::set_opacity(std::string_view name, float opacity) {
    if (Element* e = element(name)) e->opacity = opacity;
}
void OpenScreen::set_color(std::string_view name, const Color& color) {
    if (Element* e = element(name)) e->color = color;
}
void OpenScreen::set_rotation(std::string_view name, float degrees) {
    if (Element* e = element(name)) e->rotation = degrees;
}
// Both anchor corners get the same point, while offset and size keep their values, unlike in
// `set_anchor_rect`.
void OpenScreen::set_anchor(std::string_view name, float x, float y) {
    if (Element* e = element(name)) e->anchor_min = e->anchor_max = {x, y};
}
// Offset, size and size mode are reset along with the corners, so nothing of an earlier placement
// is added to the new rectangle.
void OpenScreen::set_anchor_rect(std::string_view name, float x0, float y0, float x1, float y1) {
    if (Element* e = element(name)) {
        e->anchor_min = {x0, y0};
        e->anchor_max = {x1, y1};
        e->offset = {0, 0};
        e->size = {0, 0};
        e->size_mode = {SizeMode::Fixed, SizeMode::Fixed};
    }
}
// The text is stored as a template: for texts and buttons `apply_bindings` later reads braces in
// it as placeholders. Text that may hold braces of its own, such as something a player typed,
// belongs in `set_plain_text`.
void OpenScreen::set_text(std::string_view name, std::string_view text) {
    if (Element* e = element(name))
        if (std::string* t = text_field(*e)) *t = std::string(text);
}
void OpenScreen::set_plain_text(std::string_view name, std::string_view text) {
    set_text(name, bind::escape_braces(text));
}
void OpenScreen::set_crop(std::string_view name, float x0, float y0, float x1, float y1) {
    with_props<ImageProps>(element(name), [&](ImageProps& p) { p.crop = {x0, y0, x1, y1}; });
}
void OpenScreen::set_model_angles(std::string_view name, const std::array<float, 3>& angles) {
    with_props<ModelProps>(element(name), [&](ModelProps& p) { p.angles = angles; });
}
void OpenScreen::set_enabled(std::string_view name, bool enabled) {
    // One lookup serves both calls, and at most one of them acts, since an element has a single
    // kind.
    Element* e = element(name);
    with_props<ButtonProps>(e, [&](ButtonProps& p) { p.enabled = enabled; });
    with_props<TextInputProps>(e, [&](TextInputProps& p) { p.enabled = enabled; });
}
// An unknown name leaves the former focus in place. The target is not tested with `is_focusable`,
// and `editing` stays untouched until `sync_edit_to_focus` runs.
void OpenScreen::focus(std::string_view name) {
    const std::optional<ElementPath> path = Element::find_path(screen.elements, name);
    if (!path) {
        log("no element '" + std::string(name) + "'");
        return;
    }
    focus_path = path;
}

// Works on the element named "Text"; if it is missing or no text input, focus and editing stay as
// they were. Focus and edit state are set to the same path, so `sync_edit_to_focus` keeps this
// state while the field is enabled.
void OpenScreen::edit_text() {
    const std::optional<ElementPath> path = Element::find_path(screen.elements, "Text");
    const Element* e = path ? Element::at_path(screen.elements, *path) : nullptr;
    const auto* field = e ? std::get_if<TextInputProps>(&e->kind) : nullptr;
    if (!field) return;
    focus_path = path;
    editing = EditState::for_text(*path, field->text);
    // With anchor and caret in one place nothing is selected, so the first key typed adds to the
    // text instead of replacing it.
    editing->anchor = editing->caret;
}

// Returns the stored text with its templates unfilled. A missing name and a kind without text also
// give an empty string, without a log line.
std::string OpenScreen::text_of(std::string_view name) const {
    const std::optional<ElementPath> path = Element::find_path(screen.elements, name);
    const Element* e = path ? Element::at_path(screen.elements, *path) : nullptr;
    if (!e) return {};
    if (const auto* t = std::get_if<TextProps>(&e->kind)) return t->text;
    if (const auto* b = std::get_if<ButtonProps>(&e->kind)) return b->text;
    if (const auto* i = std::get_if<TextInputProps>(&e->kind)) return i->text;
    return {};
}

std::optional<std::string> OpenScreen::opening_name() const {
    if (!opening_values) return std::nullopt;
    return opening_values->text("name");
}

std::optional<std::string> OpenScreen::focused_name() const {
    if (!focus_path) return std::nullopt;
    const Element* e = Element::at_path(screen.elements, *focus_path);
    if (!e) return std::nullopt;
    return e->name;
}

// Each distinct message is printed once per open screen, so a script repeating a mistake every
// frame doesn't flood the output. The length is passed explicitly because a string view need not
// end in a null character.
void OpenScreen::log(std::string_view message) {
    if (printed.contains(message)) return;
    printed.emplace(message);
    std::fprintf(stderr, "ui: screen %s: %.*s\n", name.c_str(), static_cast<int>(message.size()), message.data());
}

// A missing path is handed over as the empty path, which leads to no element.
int OpenScreen::look_state(const ElementPath& path) const {
    static const ElementPath none;
    return ui::look_state(path, pressed.value_or(none), focus_path.value_or(none), hovered.value_or(none));
}

// The screen's `focus_first` wins if it names an element, focusable or not. Otherwise the tree is
// searched depth first, parents before children, for the first focusable element.
std::optional<ElementPath> OpenScreen::first_focus() const {
    if (!screen.focus_first.empty())
        if (std::optional<ElementPath> p = Element::find_path(screen.elements, screen.focus_first)) return p;
    // `path` is one stack shared by all levels of the walk: an index is pushed before an element
    // is tested and popped once its subtree fails. If element 0 is a text whose second child is
    // the first enabled button, {0} and {0,0} fail and {0,1} is copied to `found`.
    ElementPath path;
    std::optional<ElementPath> found;
    std::function<bool(const std::vector<Element>&)> walk = [&](const std::vector<Element>& list) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            path.push_back(static_cast<std::uint32_t>(i));
            if (is_focusable(list[i])) {
                found = path;
                return true;
            }
            if (walk(list[i].children)) return true;
            path.pop_back();
        }
        return false;
    };
    walk(screen.elements);
    return found;
}

// Brings `editing` in line with the focus; whatever moves the focus or disables a field relies on
// this to start or end the editing.
void OpenScreen::sync_edit_to_focus() {
    const TextInputProps* field = nullptr;
    if (focus_path)
        if (const Element* e = Element::at_path(screen.elements, *focus_path))
            if (const auto* t = std::get_if<TextInputProps>(&e->kind); t && t->enabled) field = t;
    if (!field) {
        editing.reset();
        return;
    }
    // Staying on the same field keeps the caret and selection; rebuilding the state here would
    // reset them on every call.
    if (editing && editing->path == *focus_path) return;
    editing = EditState::for_text(*focus_path, field->text);
}

// The pointers lead into `placements` and go stale when it is rebuilt. Elements without a
// placement are left out.
std::vector<const UiPlacement*> OpenScreen::focusable_placements() const {
    std::vector<const UiPlacement*> out;
    for (const UiPlacement& p : placements)
        if (const Element* e = Element::at_path(screen.elements, p.path); e && is_focusable(*e)) out.push_back(&p);
    return out;
}

// Tab order is the order of `placements`, wrapping at both ends.
std::optional<ElementPath> OpenScreen::tab_target(bool backwards) const {
    const std::vector<const UiPlacement*> list = focusable_placements();
    if (list.empty()) return std::nullopt;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (focus_path && list[i]->path == *focus_path) {
            const std::size_t n = list.size();
            // Adding `n` before subtracting keeps the unsigned index from wrapping below zero: of
            // three entries, going back from 0 gives (0 + 3 - 1) % 3 = 2.
            return list[backwards ? (i + n - 1) % n : (i + 1) % n]->path;
        }
    }
    // Without a focus, or with one that is not in the list, both directions start at the first
    // entry.
    return list.front()->path;
}

// Fills text placeholders in place, slot labels included, which `apply_bindings` does not touch.
// The filled text replaces the template, so the elements given should be a copy if the template is
// needed again.
void OpenScreen::apply_text_templates(std::vector<Element>& elements, const bind::TextLookup& lookup) {
    each_element(elements, [&](Element& e) {
        std::string* text = nullptr;
        if (auto* t = std::get_if<TextProps>(&e.kind)) text = &t->text;
        else if (auto* b = std::get_if<ButtonProps>(&e.kind)) text = &b->text;
        else if (auto* s = std::get_if<SlotProps>(&e.kind)) text = &s->label;
        if (text && text->find('{') != std::string::npos) *text = bind::fill_text_template(*text, lookup);
    });
}

// Meant for a fresh copy of the elements: rotation is added to, visibility is only ever taken away
// and templates are overwritten, so a second run on the same elements would turn them twice.
void OpenScreen::apply_bindings(std::vector<Element>& elements, const UiValues& values) {
    const bind::NumberLookup number = [&](std::string_view name) { return values.number(name); };
    each_element(elements, [&](Element& e) {
        if (!e.visible_when.empty() && !bind::condition_holds(e.visible_when, values)) e.visible = false;
        if (e.turn_by) {
            const std::string_view name = bind::trim(e.turn_by->value);
            if (!name.empty()) e.rotation += e.turn_by->degrees(values.number(name));
        }
        std::string* text = nullptr;
        if (auto* t = std::get_if<TextProps>(&e.kind)) text = &t->text;
        else if (auto* b = std::get_if<ButtonProps>(&e.kind)) text = &b->text;
        if (text && bind::has_braces(*text)) *text = bind::format_template(*text, number);
        if (auto* bar = std::get_if<BarProps>(&e.kind)) {
            const std::string_view name = bind::trim(bar->value);
            if (!name.empty()) {
                // A maximum of zero counts as 1 to avoid dividing by zero. A value of 30 with a
                // maximum of 120 fills 0.25, and 150 is clamped to 1.
                const float m = bar->max == 0.0f ? 1.0f : bar->max;
                const float f = values.number(name) / m;
                // NaN is tested first because `std::clamp` would let it through.
                bar->fill = std::isnan(f) ? 0.0f : std::clamp(f, 0.0f, 1.0f);
            }
        }
    });
}

namespace ui {

// Projects a world point through a column-major matrix and returns its position as fractions of
// the view rectangle. The result may lie outside 0 to 1; `apply_follow` does the range check.
std::optional<std::array<float, 2>> project_to_view(const std::array<float, 16>& m, const std::array<float, 4>& view,
                                                    Vec3 p) {
    const float cx = m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12];
    const float cy = m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13];
    const float cw = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
    // Points behind the camera or almost on its plane have no usable projection. The negated
    // comparison also rejects NaN.
    if (!(cw > 0.0001f)) return std::nullopt;
    const float u = cx / cw * 0.5f + 0.5f;
    // Clip space points up while the screen's v grows downwards, hence the flip: cy = 2 with cw =
    // 4 gives 0.25, where the same numbers for x give u = 0.75.
    const float v = 0.5f - cy / cw * 0.5f;
    // With a view from 0.5 to 1 across, u = 0.75 becomes 0.5, the middle of that view. The lower
    // bound on the width prevents a division by zero for an empty view.
    const float fx = (u - view[0]) / std::max(view[2] - view[0], 0.000001f);
    const float fy = (v - view[1]) / std::max(view[3] - view[1], 0.000001f);
    return std::array<float, 2>{fx, fy};
}

void apply_follow(std::vector<Element>& elements, const std::optional<Values>& opening, const Values& bound,
                  const std::array<float, 16>& view_projection, const std::array<float, 4>& view_rect) {
    each_element(elements, [&](Element& e) {
        const std::string_view name = bind::trim(e.follow);
        if (name.empty()) return;
        std::optional<Vec3> point;
        // A point given when the screen was opened takes precedence over a bound one of the same
        // name.
        if (opening)
            if (auto it = opening->points.find(name); it != opening->points.end()) point = it->second;
        if (!point)
            if (auto it = bound.points.find(name); it != bound.points.end()) point = it->second;
        std::optional<std::array<float, 2>> f;
        if (point) f = project_to_view(view_projection, view_rect, *point);
        if (f && (*f)[0] >= 0 && (*f)[0] <= 1 && (*f)[1] >= 0 && (*f)[1] <= 1) {
            e.anchor_min = e.anchor_max = {(*f)[0], (*f)[1]};
        } else {
            // Hides the element when its point is unknown, behind the camera or outside the view.
            // Nothing here shows it again, so the elements should start from their own visibility
            // each time.
            e.visible = false;
        }
    });
}

void apply_map_chart(std::vector<Element>& elements, std::string_view chart_image) {
    each_element(elements, [&](Element& e) {
        if (auto* img = std::get_if<ImageProps>(&e.kind); img && img->map_chart) {
            img->image = std::string(chart_image);
            // A frame name set for the former image must not carry over to the chart.
            img->frame.clear();
        }
    });
}

void fill_slots(std::vector<Element>& elements, const std::optional<InventoryView>& view,
                const std::optional<std::string>& hovered_slot, const std::optional<std::string>& drag_source,
                bool dragging) {
    each_element(elements, [&](Element& e) {
        auto* slot = std::get_if<SlotProps>(&e.kind);
        if (!slot) return;
        const std::string path(bind::trim(slot->slot));
        // The state is built anew for each slot, so no item, hover or drop mark survives from an
        // earlier call. Without a view, slots come out empty and unlocked.
        SlotState st;
        std::optional<InventoryView::Item> item;
        if (view) {
            item = view->item_at(path);
            st.locked = !view->has_path(path);
        }
        if (item) {
            st.has_item = true;
            st.item_image = item->item_class->icon;
            st.item_frame = item->item_class->icon_frame;
            st.count = item->stack->count;
        }
        st.hovered = hovered_slot && *hovered_slot == path;
        st.drag_source = drag_source && *drag_source == path;
        st.drop = SlotState::Drop::none;
        // Only the hovered slot gets a drop mark, and only while something is dragged from another
        // slot.
        if (st.hovered && dragging && drag_source && *drag_source != path) {
            // Refusal is the starting answer, so it also stands when the view lacks an inventory
            // or catalogue.
            st.drop = SlotState::Drop::refuses;
            if (view && view->inventory && view->catalogue) {
                // The move is tried on a copy of the slots, so hovering never changes the real
                // inventory. An empty result from `move_stack` means the move went through.
                std::vector<InventorySlot> trial = view->inventory->slots;
                if (!Inventory::move_stack(trial, *view->catalogue, *drag_source, path))
                    st.drop = SlotState::Drop::accepts;
            }
        }
        slot->state = std::move(st);
    });
}

}  // namespace ui
}  // namespace korvale
