// The one style sheet of the application, written with {token} names.
#pragma once
#include "theme/tokens.h"

#include <QString>

const QString &styleSheetTemplate();

QString buildStyleSheet(const TokenMap &tokens);
