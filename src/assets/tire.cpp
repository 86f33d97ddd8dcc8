#include "assets/tire.h"

#include "platform/ron/ron.h"

namespace korvale {

Result<Tire> Tire::read(std::string_view text) {
    Tire tire;
    const ron::Field fields[] = {
        {"description", ron::slot(tire.description)},
        {"radius", ron::slot(tire.radius)},
        {"width", ron::slot(tire.width)},
        {"stiffness", ron::slot(tire.stiffness)},
        {"damping", ron::slot(tire.damping)},
        {"max_squish", ron::slot(tire.max_squish)},
        {"mesh", ron::slot(tire.mesh)},
    };
    if (Status st = ron::read_document(text, "Tire", fields); st.failed()) return *st;
    return tire;
}

}  // namespace korvale
