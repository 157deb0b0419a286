#pragma once
// Folder listing into string lists, and curve and line drawing into 24-bit DIBs.
#include <cstdint>
#include <string>

#include "base/types.h"

namespace zk {

class c_string_list;
class c_dib24_base;

// Lists one folder level for a pattern such as folder + "/*.png": sub-folder names
// (never "." or "..") go to `folders`, file names to `files` (either may be null),
// names only, sorted by name. A pattern matching nothing changes neither list.
void list_files(const std::string& pattern, c_string_list* folders, c_string_list* files);

// Draws the cubic Bezier (x0, y0) .. (x3, y3) (y from the top row) into the block by
// recursive halving, one pixel per piece shorter than a pixel; colour packed as red
// in the low byte, then green, then blue. Non-finite input draws nothing; the
// recursion depth is capped.
void draw_bezier(c_dib24_base* dib, double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                 double y3, uint32_t color);

// Draws a line stepping `step` pixels (at least 1) along its longer axis; the end
// point itself is not drawn.
void draw_line(c_dib24_base* dib, double x0, double y0, double x1, double y1, rgb24 color, int step);

} // namespace zk
