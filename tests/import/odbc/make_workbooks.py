"""Writes the workbooks of the ODBC import tests into the folder given as argument:
book.xlsx (openpyxl) and book.xls (xlwt), each with a sheet 名簿 holding Japanese text,
whole and fractional numbers, a date and empty cells, and a second sheet. book.xlsx also
has a defined name 宛先 over two columns of the first two records; shared.xlsx is written
part by part as Excel writes its packages."""
import datetime
import os
import sys

import openpyxl
import xlwt
from openpyxl.workbook.defined_name import DefinedName

HEADER = ["氏名", "年齢", "誕生日", "メモ"]
RECORDS = [
    ["山田太郎", 42, datetime.datetime(1980, 5, 17), "東京都"],
    ["鈴木花子", 3.5, datetime.datetime(2001, 12, 31, 13, 45, 30), None],
    [None, None, None, "空欄のみ"],
]


def write_xlsx(path):
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "名簿"
    sheet.append(HEADER)
    for record in RECORDS:
        sheet.append(record)
    other = book.create_sheet("Other Sheet")
    other.append(["a", "b"])
    other.append(["x", 1])
    book.defined_names.append(DefinedName("宛先", attr_text="'名簿'!$A$1:$B$3"))
    book.save(path)


def write_xls(path):
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("名簿")
    date_style = xlwt.easyxf(num_format_str="YYYY-MM-DD")
    datetime_style = xlwt.easyxf(num_format_str="YYYY-MM-DD HH:MM:SS")
    for column, name in enumerate(HEADER):
        sheet.write(0, column, name)
    for row, record in enumerate(RECORDS, start=1):
        for column, value in enumerate(record):
            if value is None:
                continue
            if isinstance(value, datetime.datetime):
                style = date_style if value.hour == 0 and value.minute == 0 else datetime_style
                sheet.write(row, column, value, style)
            else:
                sheet.write(row, column, value)
    other = book.add_sheet("Other Sheet")
    other.write(0, 0, "a")
    other.write(0, 1, "b")
    other.write(1, 0, "x")
    other.write(1, 1, 1)
    book.save(path)


def write_shared_strings_xlsx(path):
    """A package as Excel itself writes it: shared strings with a phonetic guide, a
    boolean, an error value and a date in a built-in format, in a 1904 workbook."""
    import zipfile

    main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    parts = {
        "xl/workbook.xml": f'<x:workbook xmlns:x="{main}" xmlns:r="{rel}"><x:workbookPr date1904="1"/>'
        '<x:sheets><x:sheet name="Data" sheetId="1" r:id="rId1"/></x:sheets></x:workbook>',
        "xl/_rels/workbook.xml.rels": '<Relationships xmlns="http://schemas.openxmlformats.org/'
        'package/2006/relationships"><Relationship Id="rId1" Type="x" Target="/xl/worksheets/data.xml"/>'
        "</Relationships>",
        "xl/sharedStrings.xml": f'<x:sst xmlns:x="{main}"><x:si><x:t>名前</x:t></x:si>'
        "<x:si><x:r><x:t>東京</x:t></x:r><x:r><x:t>タワー</x:t></x:r>"
        "<x:rPh sb=\"0\" eb=\"2\"><x:t>トウキョウ</x:t></x:rPh></x:si>"
        "<x:si><x:t>真偽</x:t></x:si><x:si><x:t>日付</x:t></x:si></x:sst>",
        "xl/styles.xml": f'<x:styleSheet xmlns:x="{main}"><x:cellXfs><x:xf numFmtId="0"/>'
        '<x:xf numFmtId="14"/></x:cellXfs></x:styleSheet>',
        "xl/worksheets/data.xml": f'<x:worksheet xmlns:x="{main}"><x:sheetData>'
        '<x:row r="2"><x:c r="B2" t="s"><x:v>0</x:v></x:c><x:c r="C2" t="s"><x:v>2</x:v></x:c>'
        '<x:c r="D2" t="s"><x:v>3</x:v></x:c></x:row>'
        '<x:row r="3"><x:c r="B3" t="s"><x:v>1</x:v></x:c><x:c r="C3" t="b"><x:v>1</x:v></x:c>'
        '<x:c r="D3" s="1"><x:v>0</x:v></x:c></x:row>'
        '<x:row r="4"><x:c r="B4" t="e"><x:v>#N/A</x:v></x:c><x:c r="C4" t="b"><x:v>0</x:v></x:c>'
        '<x:c r="D4" s="1"><x:v>43831.5</x:v></x:c></x:row>'
        "</x:sheetData></x:worksheet>",
    }
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as package:
        for name, text in parts.items():
            package.writestr(name, text)


if __name__ == "__main__":
    folder = sys.argv[1]
    write_xlsx(os.path.join(folder, "book.xlsx"))
    write_xls(os.path.join(folder, "book.xls"))
    write_shared_strings_xlsx(os.path.join(folder, "shared.xlsx"))
