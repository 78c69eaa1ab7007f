#!/usr/bin/env python3
"""Inputs an attacker shapes for the ssinv command, written into a folder:
a configuration of ELEMS unknown elements (4-letter names, one line, under
the 16 MiB bound), one of an element with ELEMS ignored attributes, and two
package reports with VERSIONS versions of one package name (the newer one
with every hundredth version replaced).
Usage: shapes.py DIR [ELEMS] [VERSIONS]   (default 1000000, 100000)"""
import sys

ATTRS = [("Entry_Key", 32), ("Entry_PkId", 64), ("Entry_Name", 128), ("Entry_Path", 1024),
         ("Entry_Publ", 128), ("Entry_Vers", 64)]
GROUPS = ["ORV_Registry_Entries", "ORV_AppPath_Registry_Entries"]
DIGITS = "0123456789abcdefghijklmnopqrstuvwxyz"


def name4(i):
    s = ""
    for _ in range(4):
        s += DIGITS[i % 36]
        i //= 36
    return s


def group(out, gid, name, rows):
    out.append("\tSTART GROUP\n\t\tNAME = \"%s\"\n\t\tCLASS = \"DMTF|%s|1.0\"\n" % (name, name))
    for i, (a, w) in enumerate(ATTRS, 1):
        out.append("\t\tSTART ATTRIBUTE\n\t\t\tNAME = \"%s\"\n\t\t\tID = %d\n"
                   "\t\t\tTYPE = STRING(%d)\n\t\t\tVALUE = \"\"\n\t\tEND ATTRIBUTE\n" % (a, i, w))
    out.append("\t\tKEY = 1\n\tEND GROUP\n\tSTART TABLE\n\t\tNAME = \"%s\"\n\t\tID = %d\n"
               "\t\tCLASS = \"DMTF|%s|1.0\"\n" % (name, gid, name))
    out.extend(rows)
    out.append("\tEND TABLE\n")


def report(path, versions, newer):
    rows = []
    for i in range(versions):
        v = "%d.%d" % (i, 1 if newer and i % 100 == 0 else 0)
        rows.append("\t\t{\"%032x\",\"same\",\"one of many\",\"\",\"someone\",\"%s\"}\n" % (i, v))
    out = ["START COMPONENT\nNAME = \"Orvane Inventory Registry Scan MIF\"\n"]
    group(out, 1, GROUPS[0], rows)
    out.append("\n")
    group(out, 2, GROUPS[1], [])
    out.append("END COMPONENT\n")
    with open(path, "w") as f:
        f.write("".join(out))


def main():
    d = sys.argv[1]
    elems = int(sys.argv[2]) if len(sys.argv) > 2 else 1000000
    versions = int(sys.argv[3]) if len(sys.argv) > 3 else 100000
    with open(d + "/elems.xml", "w") as f:
        f.write("<s>" + "".join("<e Name=\"%s\"/>" % name4(i) for i in range(elems)) + "</s>\n")
    with open(d + "/attrs.xml", "w") as f:
        f.write("<s><e Name=\"Basic\"" + "".join(" a%d=\"\"" % i for i in range(elems)) + "/></s>\n")
    report(d + "/old.mif", versions, False)
    report(d + "/new.mif", versions, True)


main()
