#!/bin/sh
# Writes qz_doc's samples beside this script: a printer description file and
# the document template qz.doc, in the DOS code page CP773 with CR LF line
# ends. The texts are written here in UTF-8 and recoded by iconv.
set -eu
cd "$(dirname "$0")"
dos() { iconv -f UTF-8 -t CP773 | sed 's/$/\r/' > "$1"; }

dos qz_doc.INI <<'TEXT'
Biuro spausdintuvų aprašai
**********
LASER1
Lazerinis spausdintuvas, 600 taškų colyje
ESC E            pradinė būsena
ESC &l0O         stačias lapas
ESC &l6D         6 eilutės colyje
###Font###
ESC (s0p10h12v0s0b3T   Courier 10
ESC (s1p12v0s3b4148T   Univers pusjuodis
**********
NEEDLE24
Adatinis spausdintuvas, 24 adatos, platus vežimėlis
ESC @            pradinė būsena
ESC x 1          raidžių kokybė
ESC M            12 ženklų colyje
**********
TEXT

dos qz.doc <<'TEXT'
==============================================
 Spausdintuvo QZ_XXXXX aprašas
==============================================
 Paskirtis: YYYYY

 Valdymo sekos:
ZZZZZ

 Šriftai:
FFFFF
==============================================
TEXT
