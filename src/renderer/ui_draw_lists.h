#pragma once
// The interface draw lists of a frame: the laid-out elements of the open screens turned into quads
// for the low-resolution target or the window, in the runtime's draw order (Hud screens left out
// while any open screen hides them), then the status banner and the software cursor in the window
// list, the cursor last.
//
// Each element's quads take its record's transform, its dither and blend, and its record's clip (a
// quad wholly outside is dropped). A Model element adds no quad.

#include "ui/layout/layout.h"
#include "renderer/ui_models.h"
#include "ui/media/quad.h"

#include <array>
#include <optional>
#include <string>

namespace korvale {

class UiMedia;
class UiRuntime;
struct ProjectSettings;

struct UiDrawInputs {
    const UiFrame* frame = nullptr;
    std::string status_message = {};
    bool cursor_shown = false;
    std::optional<std::array<float, 2>> mouse = {};  // window pixels
    const ProjectSettings* settings = nullptr;
};

namespace renderer {

void build_ui_draw_lists(const UiRuntime& ui, UiMedia& media, const UiDrawInputs& in, UiQuadList& low,
                         UiQuadList& window, std::vector<UiModelDraw>& models);

}  // namespace renderer
}  // namespace korvale
