#pragma once

// What assistive technology sees of the contact grid: a table of every
// contact row and the seven columns, the header row's titles as column
// headers, each cell's text, and the highlighted rows as the selection.
// Cells are made when asked for, so a long book costs nothing until read.

// Lets the grid be found as a table; idempotent.
void InstallContactGridAccessibility();

// The child index of a table row's cell (row 0: the column headers), for
// accessibility events about that cell.
int AccessibleCellChild(int tableRow, int col);
