/*
 * Reads .xls files through a FreeXL handle that the object owns from a successful freexl_open
 * until the next Open or its destruction. Open lists the sheet names, and ReadSheet then takes a
 * position in that list and copies the sheet's cells as text into a grid. Reading selects the
 * sheet on the shared handle, so two sheets cannot be read at the same time through one object.
 */
#include "import/sheets/xls_workbook.h"

#include <freexl.h>

#include <QFile>

namespace quillet {

namespace {

// A cell's value as text: numbers as NumberText, dates and times as "yyyy-MM-dd hh:mm:ss".
// False for an empty cell or one of a type without text.
bool CellText(const FreeXL_CellValue& cell, QString* text) {
    switch (cell.type) {
        case FREEXL_CELL_INT:
            *text = QString::number(cell.value.int_value);
            return true;
        case FREEXL_CELL_DOUBLE:
            *text = NumberText(cell.value.double_value);
            return true;
        case FREEXL_CELL_TEXT:
        case FREEXL_CELL_SST_TEXT:
        case FREEXL_CELL_DATETIME:
            *text = QString::fromUtf8(cell.value.text_value);
            return true;
        case FREEXL_CELL_DATE:
            *text = QString::fromUtf8(cell.value.text_value) + QStringLiteral(" 00:00:00");
            return true;
        case FREEXL_CELL_TIME:
            *text = QStringLiteral("1899-12-30 ") + QString::fromUtf8(cell.value.text_value);
            return true;
        default:
            // ReadSheet leaves such cells out of the grid, where they later read as NULL.
            return false;
    }
}

}  // namespace

CXlsWorkbook::~CXlsWorkbook() {
    if (m_handle) freexl_close(m_handle);
}

bool CXlsWorkbook::Open(const QString& path) {
    // Opening again drops the earlier workbook and its sheets first, even if the new file then
    // fails.
    if (m_handle) freexl_close(m_handle);
    m_handle = nullptr;
    m_sheets.clear();
    const void* handle = nullptr;
    if (freexl_open(QFile::encodeName(path).constData(), &handle) != FREEXL_OK) {
        // A failed open can still have set the handle, which must be closed here because m_handle
        // does not hold it yet.
        if (handle) freexl_close(handle);
        return false;
    }
    m_handle = handle;
    unsigned int count = 0;
    if (freexl_get_info(m_handle, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK) return false;
    // The bound keeps i within the unsigned short that FreeXL takes as a sheet number.
    for (unsigned int i = 0; i < count && i < 65535; ++i) {
        const char* name = nullptr;
        if (freexl_get_worksheet_name(m_handle, static_cast<unsigned short>(i), &name) !=
                FREEXL_OK ||
            !name) {
            // Skipping a sheet would shift those after it, and ReadSheet uses the position in
            // m_sheets as FreeXL's sheet number.
            return false;
        }
        m_sheets << QString::fromUtf8(name);
    }
    return true;
}

bool CXlsWorkbook::ReadSheet(int index, CSheetGrid* grid) {
    if (!m_handle || index < 0 || index >= m_sheets.size()) return false;
    // The dimensions and the cell values below are those of the active sheet, so it has to be
    // selected first.
    if (freexl_select_active_worksheet(m_handle, static_cast<unsigned short>(index)) != FREEXL_OK) {
        return false;
    }
    unsigned int rows = 0;
    unsigned short columns = 0;
    if (freexl_worksheet_dimensions(m_handle, &rows, &columns) != FREEXL_OK) return false;
    for (unsigned int row = 0; row < rows; ++row) {
        for (unsigned short column = 0; column < columns; ++column) {
            FreeXL_CellValue cell;
            // One unreadable cell fails the whole sheet; the grid may by then hold the cells
            // before it.
            if (freexl_get_cell_value(m_handle, row, column, &cell) != FREEXL_OK) return false;
            QString text;
            if (!CellText(cell, &text)) continue;
            // FreeXL counts from 0 and the grid from 1, so its cell (0, 0) is stored as row 1,
            // column 1.
            grid->Set(static_cast<int>(row) + 1, column + 1, std::move(text));
        }
    }
    return true;
}

}  // namespace quillet
