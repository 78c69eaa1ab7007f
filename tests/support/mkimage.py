#!/usr/bin/env python3
"""mkimage.py: container image archives for the image tests, assembled
from tar layers written here: an OCI image layout (a folder, or a tar of
one) and a docker save archive, of a small system with its own users, a
set-user-id program, whiteouts and an opaque folder; and hostile ones.

  mkimage.py KIND OUT [VARIANT]
    KIND     oci-dir | oci-tar | docker | docker-dir
    VARIANT  base (default) | changed | hostile | bomb | bad-digest | big | bench
"""
import gzip
import hashlib
import io
import json
import os
import sys
import tarfile

T0 = 1700000000  # every time the archive gives, but for the pax ones


def entry(name, kind=tarfile.REGTYPE, data=b"", mode=0o644, uid=0, gid=0,
          mtime=T0, link="", pax=None, devmajor=0, devminor=0):
    return dict(name=name, kind=kind, data=data, mode=mode, uid=uid, gid=gid,
                mtime=mtime, link=link, pax=pax or {}, major=devmajor,
                minor=devminor)


def layer_tar(entries):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.PAX_FORMAT) as t:
        for e in entries:
            ti = tarfile.TarInfo(e["name"])
            ti.type = e["kind"]
            ti.mode = e["mode"]
            ti.uid, ti.gid = e["uid"], e["gid"]
            ti.uname = ti.gname = ""
            ti.mtime = e["mtime"]
            ti.linkname = e["link"]
            ti.devmajor, ti.devminor = e["major"], e["minor"]
            ti.pax_headers = dict(e["pax"])
            data = e["data"]
            ti.size = len(data) if e["kind"] == tarfile.REGTYPE else 0
            t.addfile(ti, io.BytesIO(data) if ti.size else None)
    return buf.getvalue()


STATUS = (b"Package: imgpkg\nStatus: install ok installed\nPriority: optional\n"
          b"Section: misc\nMaintainer: Image <img@example.org>\nArchitecture: all\n"
          b"Version: 1.0-1\nDescription: A package of the image\n\n")


def base_layers(variant):
    d = tarfile.DIRTYPE
    one = [
        entry("etc", d, mode=0o755),
        entry("etc/passwd", data=b"root:x:0:0:root:/root:/bin/sh\n"
              b"imgsvc:x:4242:4343::/srv:/bin/sh\n"),
        entry("etc/group", data=b"root:x:0:\nimggrp:x:4343:\n"),
        entry("usr", d, mode=0o755), entry("usr/bin", d, mode=0o755),
        entry("usr/bin/busybox", data=b"#!not run\n", mode=0o4755),
        entry("usr/bin/sh", tarfile.SYMTYPE, link="busybox"),
        entry("usr/bin/ash", tarfile.LNKTYPE, link="usr/bin/busybox", mode=0o4755),
        entry("srv", d, mode=0o755),
        entry("srv/owned", data=b"by the image's user\n", mode=0o640, uid=4242, gid=4343),
        entry("old", d), entry("old/file-gone", data=b"removed by a whiteout\n"),
        entry("old/stays", data=b"stays\n"),
        entry("opq", d), entry("opq/lower", data=b"hidden by the opaque folder\n"),
        entry("var/lib/dpkg", d), entry("var/lib/dpkg/status", data=STATUS),
    ]
    two = [
        entry("old/.wh.file-gone"),
        entry("opq", d),
        entry("opq/.wh..wh..opq"),
        entry("opq/upper", data=b"from the upper layer\n"),
        entry("usr/share", d),
        entry("usr/share/b.txt", data=b"two\n" if variant != "changed" else b"changed\n",
              pax={"atime": "1700000100.5", "ctime": "1700000200"}),
    ]
    if variant == "changed":
        two.append(entry("usr/share/c.txt", data=b"new in the second image\n"))
    if variant == "hostile":
        c = tarfile.CHRTYPE
        two += [
            entry("/abs-file", data=b"absolute\n"),
            entry("../escape", data=b"dotdot\n"),
            entry("srv/../../escape2", data=b"dotdot\n"),
            entry("hl-out", tarfile.LNKTYPE, link="../../etc/passwd"),
            entry("hl-abs", tarfile.LNKTYPE, link="/etc/passwd"),
            entry("lnk", tarfile.SYMTYPE, link="/"),
            entry("lnk/through", data=b"through a link\n"),
            entry("dev-null", c, devmajor=1, devminor=3),
            entry("dev-blk", tarfile.BLKTYPE, devmajor=8, devminor=0),
            entry("fifo", tarfile.FIFOTYPE),
            entry("long/" + "n" * 300, data=b"a name over 255 bytes\n"),
            entry("/".join(["d" * 200] * 22), data=b"a path over 4095 bytes\n"),
            entry("srv/suid", data=b"set-id\n", mode=0o6755),
        ]
    if variant == "bomb":
        two.append(entry("usr/share/big", data=b"\0" * (8 << 20)))
    if variant == "big":
        two.append(entry("usr/share/big", data=os.urandom(64 << 20)))
    if variant == "bench":  # 100 MB in 1,000 files of noise
        two.append(entry("usr/share/bench", d))
        two += [entry("usr/share/bench/f%04d" % i, data=os.urandom(100 << 10))
                for i in range(1000)]
    return [layer_tar(one), layer_tar(two)]


def sha(b):
    return hashlib.sha256(b).hexdigest()


def config_of(layers):
    return json.dumps({
        "architecture": "amd64", "os": "linux",
        "config": {"Cmd": ["/bin/sh"]},
        "rootfs": {"type": "layers", "diff_ids": ["sha256:" + sha(l) for l in layers]},
    }, sort_keys=True).encode()


def oci_files(layers, variant):
    files = {"oci-layout": json.dumps({"imageLayoutVersion": "1.0.0"}).encode()}
    blobs = []
    for l in layers:
        gz = gzip.compress(l, mtime=0)
        files["blobs/sha256/" + sha(gz)] = gz
        blobs.append(gz)
    config = config_of(layers)
    files["blobs/sha256/" + sha(config)] = config
    manifest = json.dumps({
        "schemaVersion": 2,
        "mediaType": "application/vnd.oci.image.manifest.v1+json",
        "config": {"mediaType": "application/vnd.oci.image.config.v1+json",
                   "digest": "sha256:" + sha(config), "size": len(config)},
        "layers": [{"mediaType": "application/vnd.oci.image.layer.v1.tar+gzip",
                    "digest": "sha256:" + sha(b), "size": len(b)} for b in blobs],
    }).encode()
    files["blobs/sha256/" + sha(manifest)] = manifest
    files["index.json"] = json.dumps({
        "schemaVersion": 2,
        "manifests": [{"mediaType": "application/vnd.oci.image.manifest.v1+json",
                       "digest": "sha256:" + sha(manifest), "size": len(manifest),
                       "annotations": {"org.opencontainers.image.ref.name": "example/img:1"}}],
    }).encode()
    if variant == "bad-digest":
        k = "blobs/sha256/" + sha(blobs[1])
        b = bytearray(files[k])
        b[-5] ^= 1
        files[k] = bytes(b)
    return files, "sha256:" + sha(config)


def docker_files(layers, variant):
    config = config_of(layers)
    files = {sha(config) + ".json": config}
    names = []
    for i, l in enumerate(layers):
        n = "%064x/layer.tar" % (i + 1)
        files[n] = l
        names.append(n)
    if variant == "bad-digest":
        b = bytearray(files[names[1]])
        b[600] ^= 1
        files[names[1]] = bytes(b)
    files["manifest.json"] = json.dumps([{
        "Config": sha(config) + ".json", "RepoTags": ["example/img:1"], "Layers": names,
    }]).encode()
    return files, "sha256:" + sha(config)


def write_dir(out, files):
    for name, data in files.items():
        path = os.path.join(out, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def write_tar(out, files):
    with tarfile.open(out, "w") as t:
        for name, data in sorted(files.items()):
            ti = tarfile.TarInfo(name)
            ti.size = len(data)
            ti.mtime = T0
            t.addfile(ti, io.BytesIO(data))


def main():
    kind, out = sys.argv[1], sys.argv[2]
    variant = sys.argv[3] if len(sys.argv) > 3 else "base"
    layers = base_layers(variant)
    files, digest = (docker_files if kind.startswith("docker") else oci_files)(layers, variant)
    if kind in ("oci-dir", "docker-dir"):
        write_dir(out, files)
    else:
        write_tar(out, files)
    print(digest)


main()
