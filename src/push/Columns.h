// Text laid out for a terminal, counted in its columns.
#pragma once

#include <QString>

// Hangul and other wide characters take two columns, the rest one.
int columnsOf(const QString& text);

// Words wrapped to `width` columns, every line indented by `indent`.
QString wrapped(const QString& text, int width, int indent);
