#include "ui/screen.h"

namespace korvale {

namespace {

bool find_in(const std::vector<Element>& list, std::string_view name, ElementPath& path) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        path.push_back(static_cast<std::uint32_t>(i));
        if (list[i].name == name || find_in(list[i].children, name, path)) return true;
        path.pop_back();
    }
    return false;
}

}  // namespace

std::optional<ElementPath> Element::find_path(const std::vector<Element>& roots, std::string_view name) {
    ElementPath path;
    if (find_in(roots, name, path)) return path;
    return std::nullopt;
}

const Element* Element::at_path(const std::vector<Element>& roots, const ElementPath& path) {
    if (path.empty()) return nullptr;
    const std::vector<Element>* list = &roots;
    const Element* e = nullptr;
    for (const std::uint32_t i : path) {
        if (i >= list->size()) return nullptr;
        e = &(*list)[i];
        list = &e->children;
    }
    return e;
}

Element* Element::at_path(std::vector<Element>& roots, const ElementPath& path) {
    return const_cast<Element*>(at_path(static_cast<const std::vector<Element>&>(roots), path));
}

}  // namespace korvale
