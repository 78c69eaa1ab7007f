#!/usr/bin/env python3
"""Writes a file-list report (the library's MIF layout) of N rows that look
like a scan of /: nested directories, names of many lengths, sizes, times,
permissions, owners and three checksums. With --changed P, it is the same
list a while later: P percent of the files removed, P percent changed
(size, time and checksums), P percent added.

Usage: bench/filelist.py ROWS OUT.mif [--changed P] [--seed S]
"""
import argparse
import hashlib
import random

ATTRS = [("Path_Id", "STRING(32)"), ("File_Id", "STRING(32)"), ("File_Path", "STRING(1024)"),
         ("File_Name", "STRING(256)"), ("File_Size", "INTEGER"), ("File_A_Time", "STRING(26)"),
         ("File_C_Time", "STRING(26)"), ("File_M_Time", "STRING(26)"), ("File_Perms", "STRING(16)"),
         ("File_Owner", "STRING(32)"), ("File_Group", "STRING(32)"), ("File_C32", "STRING(8)"),
         ("File_Q32", "STRING(8)"), ("File_MD5", "STRING(32)")]


def header():
    s = 'START COMPONENT\nNAME = "Orvane Inventory File Scan MIF"\n'
    s += '\tSTART GROUP\n\t\tNAME = "ORV_Software_Files"\n\t\tCLASS = "DMTF|ORV_Software_Files|1.0"\n'
    for i, (name, typ) in enumerate(ATTRS, 1):
        init = "0" if typ == "INTEGER" else '""'
        s += (f'\t\tSTART ATTRIBUTE\n\t\t\tNAME = "{name}"\n\t\t\tID = {i}\n'
              f'\t\t\tTYPE = {typ}\n\t\t\tVALUE = {init}\n\t\tEND ATTRIBUTE\n')
    s += ('\t\tKEY = 1,2\n\tEND GROUP\n\tSTART TABLE\n\t\tNAME = "ORV_Software_Files"\n'
          '\t\tID = 1\n\t\tCLASS = "DMTF|ORV_Software_Files|1.0"\n')
    return s


def stamp(t):
    return "%04d-%02d-%02d-%02d.%02d.%02d.000000" % (2015 + t % 10, 1 + t % 12, 1 + t % 28,
                                                     t % 24, t % 60, (t * 7) % 60)


def row(i, version):
    rnd = random.Random(i)
    depth = 1 + rnd.randrange(6)
    path = "/" + "/".join("d%d_%s" % (rnd.randrange(50), "x" * rnd.randrange(12))
                          for _ in range(depth)) + "/"
    name = "file%d%s" % (i, rnd.choice([".so", ".py", ".h", ".conf", "", ".txt"]))
    size = rnd.randrange(1 << 20) + version
    t = rnd.randrange(1 << 28) + version
    md5 = hashlib.md5(b"%d-%d" % (i, version)).hexdigest()
    pid = hashlib.md5(path.encode()).hexdigest()
    fid = hashlib.md5((name + str(size)).encode()).hexdigest()
    return ('\t\t{"%s","%s","%s","%s",%d,"%s","%s","%s","rw-r--r--","root","root","%s","%s","%s"}\n'
            % (pid, fid, path, name, size, stamp(t), stamp(t), stamp(t), md5[:8], md5[8:16], md5))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("rows", type=int)
    ap.add_argument("out")
    ap.add_argument("--changed", type=float, default=0.0)
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    pick = random.Random(a.seed)
    every = int(100 / a.changed) if a.changed else 0
    with open(a.out, "w") as f:
        f.write(header())
        for i in range(a.rows):
            which = pick.randrange(every) if every else -1
            if which == 0:
                continue                      # removed
            f.write(row(i, 1 if which == 1 else 0))
            if which == 2:
                f.write(row(a.rows + i, 0))   # added
        f.write("\tEND TABLE\nEND COMPONENT\n")


if __name__ == "__main__":
    main()
