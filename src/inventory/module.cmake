# Reads the plain item records of game/world/item_catalogue.h; links none of game/world's code.
korvale_module()
