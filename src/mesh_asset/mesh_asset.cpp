#include "mesh_asset/mesh_asset.h"

#include "platform/ron/ron.h"

namespace korvale {

Result<MeshAsset> MeshAsset::read(std::string_view text) {
    MeshAsset asset;
    const ron::Field fields[] = {
        {"description", ron::slot(asset.description)},
        {"generator", ron::slot(asset.generator)},
        {"params", ron::custom<&ParamValues::read_into>(asset.params)},
    };
    if (Status failed = ron::read_document(text, "MeshAsset", fields)) return *failed;
    return asset;
}

}  // namespace korvale
