korvale_module()
# The development content path: the source tree's own content folder.
target_compile_definitions(korvale_assets PRIVATE KORVALE_DEVELOPMENT_CONTENT_DIR="${PROJECT_SOURCE_DIR}/content")
