/*
 * Reads a mesh description from RON text into a MeshAsset. read_description wraps that result in a
 * shared pointer to const, so holders can share one description that none of them changes through
 * it.
 */
#include "mesh_asset/mesh_asset.h"

#include "platform/ron/ron.h"

namespace korvale {

Result<MeshAsset> MeshAsset::read(std::string_view text) {
    MeshAsset asset;
    // The table ties each key to a member of `asset`, so `asset` must outlive the read.
    const ron::Field fields[] = {
        {"description", ron::slot(asset.description)},
        {"generator", ron::slot(asset.generator)},
        {"params", ron::custom<&ParamValues::read_into>(asset.params)},
    };
    // On failure the partly filled asset is dropped and only the error returned.
    if (Status failed = ron::read_document(text, "MeshAsset", fields); failed.failed()) return *failed;
    return asset;
}

namespace mesh_asset {

Result<std::shared_ptr<const MeshAsset>> read_description(std::string_view text) {
    Result<MeshAsset> asset = MeshAsset::read(text);
    if (!asset) return asset.take_error();
    return std::shared_ptr<const MeshAsset>(std::make_shared<MeshAsset>(std::move(*asset)));
}

}  // namespace mesh_asset
}  // namespace korvale
