korvale_module(DEPS korvale_platform_ron korvale_math korvale_net_state korvale_bits korvale_input korvale_skeleton korvale_physics LIBS glm::glm)
# code::register_content is defined by the content module (content/Code), which builds on this one:
# every program that uses the registry links the compiled-in content with it.
target_link_libraries(korvale_code PUBLIC korvale_content)
set_property(TARGET korvale_code PROPERTY LINK_INTERFACE_MULTIPLICITY 3)
