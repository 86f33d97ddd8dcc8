korvale_module()
