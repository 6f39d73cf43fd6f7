# The benchmark's python3-dbf peer: copies a dBASE table into a new one,
# recoding its text from CP775 to Windows-1257 record by record.
import sys
import dbf
# The package knows no Baltic code page: both are added under language
# driver bytes that it does not use.
dbf.code_pages[0xF0] = ('cp775', 'Baltic MS-DOS')
dbf.code_pages[0xF1] = ('cp1257', 'Baltic Windows')
source = dbf.Table(sys.argv[1], codepage='cp775')
source.open(dbf.READ_ONLY)
target = source.new(sys.argv[2], codepage='cp1257')
target.open(dbf.READ_WRITE)
for record in source:
    target.append(record)
target.close()
source.close()
