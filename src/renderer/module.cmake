# GraphicsApi comes from assets/project_settings.h as a plain enum; nothing of korvale_assets is linked.
korvale_module(DEPS korvale_platform_gpu korvale_platform_window)
