// The application palette made from the theme record.
#pragma once
#include "theme/theme_record.h"

#include <QPalette>

QPalette buildPalette(const ThemeRecord &r);
