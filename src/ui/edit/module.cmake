find_package(ICU REQUIRED COMPONENTS uc)
korvale_module(DEPS korvale_ui korvale_input LIBS ICU::uc)
