// Interface screen files (*.ui.ron): any text read as the content scan reads a screen; seeded with the
// project's own screen files and a few screens that use every kind.

#include "fuzz/fuzz.h"
#include "ui/screen.h"

std::vector<korvale::fuzz::Bytes> korvale::fuzz::seeds() {
    std::vector<Bytes> s = project_files(".ui.ron");
    s.push_back(bytes_of("UiScreen()"));
    s.push_back(bytes_of(R"(UiScreen(layer: Hud, resolution: Native, opens: ["A"], elements: [
        (name: "a", kind: Text((text: "HI", align: (End, Start))), size_mode: (Fit, Percent),
         turn_by: Some(TurnBy(value: "v")), children: [(kind: Stack(StackProps(direction: Row)))]),
        (kind: Button((pressed: Look(image: "b"), padding: (1, 2)))),
        (kind: Image((crop: (0, 0, 0.5, 1)))), (kind: Bar(())), (kind: Model((angles: (1, 2, 3)))),
        (kind: Slot(())), (kind: TextInput((max_length: 3, allowed: Digits))), (kind: Panel(()))])
    )"));
    s.push_back(
        bytes_of("#![enable(unwrap_variant_newtypes, implicit_some)]\n"
                 "(elements: [(kind: Text(scale: 2), turn_by: (value: \"v\"), color: (1, 1, 1, 1))])"));
    return s;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)korvale::ui::read_screen(korvale::fuzz::text_of({data, size}));
    return 0;
}
