"""Prints the text of every memo field of a table as an independent reader
(python3-dbfread) reads it: one line per record, live ones first, then the
deleted ones; each memo field as hex, or '-' for none. Exits 77 when the
reader is not installed."""
import sys

try:
    import dbfread
except ImportError:
    print("python3-dbfread is not installed")
    sys.exit(77)


class MemoParser(dbfread.FieldParser):
    """Reads the memo fields; the others stay raw bytes (numbers that some
    writers fill with NUL would not parse)."""

    def parse(self, field, data):
        return super().parse(field, data) if field.type == "M" else data

    def field_type_supported(self, field_type):
        # Every type is read, as raw bytes: the reader knows no Visual FoxPro
        # blob (W), varchar (V) or varbinary (Q).
        return True


table = dbfread.DBF(sys.argv[1], encoding="latin-1", load=True, parserclass=MemoParser)
names = [f.name for f in table.fields if f.type == "M"]
for record in table.records + table.deleted:
    cells = []
    for name in names:
        value = record[name]
        if value is None:
            cells.append("-")
        else:
            data = value.encode("latin-1") if isinstance(value, str) else bytes(value)
            cells.append(data.hex() or "=")
    print(" ".join(cells))
