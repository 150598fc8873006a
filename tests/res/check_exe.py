#!/usr/bin/python3
"""Checks what tovalisk.exe carries, by reading its PE headers.

    check_exe.py TOVALISK_EXE TOVALISK_ICO VERSION
    check_exe.py --console TOVALISK_SCAN_EXE

For tovalisk-scan.exe (--console): a console-subsystem x86-64 program importing from system
DLLs only, among them winmm (its --live records through it). For tovalisk.exe:

- a GUI-subsystem x86-64 program;
- imports from system DLLs only (no compiler runtime DLLs, so the one .exe runs on a plain
  Windows installation), among them the three the program is written against;
- icon group 128 of a 256 x 256 PNG (Explorer's large views, high-DPI screens) and 48 x 48,
  32 x 32 and 16 x 16 256-colour images, whose data are exactly the images of the generated
  tovalisk.ico;
- a version resource naming the product, its version (in the numbers and the strings), a
  description and the copyright;
- a manifest that runs it as the invoking user, declares it system DPI aware and names the
  Windows versions it supports.
"""
import struct
import sys
import xml.etree.ElementTree as ElementTree

RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
# shell32 splits the wide command line; bcrypt gives FFmpeg its random numbers (Vista and later).
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "winmm.dll", "msvcrt.dll", "shell32.dll",
               "bcrypt.dll"}
NEEDED_DLLS = {"user32.dll", "gdi32.dll", "winmm.dll"}
# The icon group's images: (side, bits per pixel), largest first.
ICON_IMAGES = [(256, 32), (48, 8), (32, 8), (16, 8)]

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


class Image:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise SystemExit("not an MZ executable")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise SystemExit("no PE signature")
        self.machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data,
                                                                               pe + 4)
        optional = pe + 24
        self.magic = struct.unpack_from("<H", data, optional)[0]
        if self.magic != 0x20B:
            raise SystemExit(f"not a PE32+ image (magic {self.magic:#x})")
        self.subsystem = struct.unpack_from("<H", data, optional + 68)[0]
        directories = optional + 112
        self.imports_rva = struct.unpack_from("<I", data, directories + 8)[0]
        self.resources_rva = struct.unpack_from("<I", data, directories + 16)[0]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            _, virtual_size, address, raw_size, raw_offset = struct.unpack_from(
                "<8sIIII", data, table + 40 * i)
            self.sections.append((address, max(virtual_size, raw_size), raw_offset))

    def offset(self, rva):
        for address, size, raw in self.sections:
            if address <= rva < address + size:
                return raw + rva - address
        raise SystemExit(f"address {rva:#x} is in no section")

    def c_string(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("ascii")

    def imported_dlls(self):
        dlls = []
        at = self.offset(self.imports_rva)
        while True:
            lookup, _, _, name, thunks = struct.unpack_from("<IIIII", self.data, at)
            if (lookup, name, thunks) == (0, 0, 0):
                return dlls
            dlls.append(self.c_string(name))
            at += 20

    def resources(self):
        """{(type, id): data} for numbered types and names, first language of each."""
        if self.resources_rva == 0:
            return {}
        base = self.offset(self.resources_rva)

        def entries(directory):
            named, numbered = struct.unpack_from("<HH", self.data, base + directory + 12)
            for i in range(named + numbered):
                key, target = struct.unpack_from("<II", self.data, base + directory + 16 + 8 * i)
                yield key, target

        found = {}
        for kind, kinds in entries(0):
            if kind & 0x80000000 or not kinds & 0x80000000:
                continue
            for name, names in entries(kinds & 0x7FFFFFFF):
                if name & 0x80000000 or not names & 0x80000000:
                    continue
                for _, leaf in entries(names & 0x7FFFFFFF):
                    rva, size = struct.unpack_from("<II", self.data, base + leaf)
                    at = self.offset(rva)
                    found[(kind, name)] = self.data[at:at + size]
                    break
        return found


def version_block(data, at=0):
    """One node of a version resource: (key, value bytes, children, end)."""
    align = lambda n: (n + 3) & ~3
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    if length < 6 or at + length > len(data):
        raise SystemExit(f"version resource: a block of {length} bytes at {at}")
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    value_at = align(key_end + 2)
    # Text values count UTF-16 units, binary ones bytes.
    value = data[value_at:value_at + (value_length * 2 if kind == 1 else value_length)]
    children = []
    child = align(value_at + len(value))
    while child < end:
        node = version_block(data, child)
        children.append(node)
        child = align(node[3])
    return key, value, children, end


def check_version(data, version):
    key, fixed, children, _ = version_block(data)
    check(key == "VS_VERSION_INFO", f"version resource key {key!r}")
    if check(len(fixed) == 52, f"fixed version information of {len(fixed)} bytes"):
        signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
        check(signature == 0xFEEF04BD, f"fixed version signature {signature:#x}")
        major, minor, patch = (int(part) for part in version.split("."))
        numbers = ((major << 16) | minor, patch << 16)
        check((file_ms, file_ls) == numbers, f"file version {file_ms:#x} {file_ls:#x}")
        check((product_ms, product_ls) == numbers, f"product version {product_ms:#x} {product_ls:#x}")
    strings = {}
    for child_key, _, tables, _ in children:
        if child_key == "StringFileInfo":
            for _, _, entries, _ in tables:
                for name, value, _, _ in entries:
                    strings[name] = value.decode("utf-16-le").rstrip("\0")
    expected = {"ProductName": "Tovalisk", "ProductVersion": version, "FileVersion": version,
                "OriginalFilename": "tovalisk.exe"}
    for name, value in expected.items():
        check(strings.get(name) == value, f"version string {name} is {strings.get(name)!r}")
    check("meter" in strings.get("FileDescription", ""),
          f"FileDescription {strings.get('FileDescription')!r}")
    check("The Tovalisk developers" in strings.get("LegalCopyright", ""),
          f"LegalCopyright {strings.get('LegalCopyright')!r}")
    return strings


def check_manifest(data, version):
    try:
        root = ElementTree.fromstring(data)
    except ElementTree.ParseError as error:
        check(False, f"the manifest is not well-formed XML: {error}")
        return
    # Namespaces differ between the manifest's sections; match on local names.
    def find(name):
        return [e for e in root.iter() if e.tag.rsplit("}", 1)[-1] == name]

    identity = find("assemblyIdentity")
    check(identity and identity[0].get("version") == version + ".0",
          f"assembly version {identity and identity[0].get('version')}")
    level = find("requestedExecutionLevel")
    check(level and level[0].get("level") == "asInvoker", "no asInvoker execution level")
    dpi = find("dpiAware")
    check(dpi and dpi[0].text.strip() == "true", "not declared DPI aware")
    systems = {e.get("Id") for e in find("supportedOS")}
    check(WINDOWS_10 in systems and len(systems) == 5, f"supported systems {sorted(systems)}")


def check_system_imports(exe, needed):
    dlls = [d.lower() for d in exe.imported_dlls()]
    for dll in dlls:
        check(dll in SYSTEM_DLLS or dll.startswith("api-ms-win-"), f"imports {dll}")
    check(needed <= set(dlls), f"imports {sorted(dlls)}")
    return dlls


def main_console():
    exe = Image(open(sys.argv[2], "rb").read())
    check(exe.machine == 0x8664, f"machine {exe.machine:#x}, not x86-64")
    check(exe.subsystem == 3, f"subsystem {exe.subsystem}, not the Windows console")
    dlls = check_system_imports(exe, {"winmm.dll"})
    for failure in failures:
        print("FAIL:", failure)
    print(f"check_exe: {sys.argv[2]} imports {', '.join(dlls)}; {len(failures)} failure(s)")
    return 1 if failures else 0


def main():
    if sys.argv[1] == "--console":
        return main_console()
    exe = Image(open(sys.argv[1], "rb").read())
    ico = open(sys.argv[2], "rb").read()
    version = sys.argv[3]

    check(exe.machine == 0x8664, f"machine {exe.machine:#x}, not x86-64")
    check(exe.subsystem == 2, f"subsystem {exe.subsystem}, not the Windows GUI")

    dlls = check_system_imports(exe, NEEDED_DLLS)

    resources = exe.resources()
    group = resources.get((RT_GROUP_ICON, 128))
    if check(group is not None, "no icon group 128"):
        reserved, kind, count = struct.unpack_from("<HHH", group, 0)
        check((reserved, kind, count) == (0, 1, len(ICON_IMAGES)),
              f"icon group {reserved} {kind} {count}")
        for i in range(min(count, len(ICON_IMAGES))):
            w, h, colours, _, planes, bits, size, number = struct.unpack_from("<BBBBHHIH", group,
                                                                              6 + 14 * i)
            # The file lists the same images in the same order.
            fw, _, _, _, _, _, fsize, foffset = struct.unpack_from("<BBBBHHII", ico, 6 + 16 * i)
            side, depth = ICON_IMAGES[i]
            # A side of 256 is written as 0.
            check((w, h, colours, bits) == (side % 256, side % 256, 0, depth),
                  f"group entry {i}: {w or 256}x{h or 256}, {colours} colours, {bits} bits")
            image = resources.get((RT_ICON, number))
            if check(image is not None, f"group entry {i}: no icon {number}"):
                check(len(image) == size, f"icon {number}: {len(image)} bytes, {size} listed")
                check(w == fw and image == ico[foffset:foffset + fsize],
                      f"icon {number} is not the {fw or 256}x{fw or 256} image of the .ico")
                if side == 256:
                    check(image[:8] == b"\x89PNG\r\n\x1a\n", f"icon {number} is not a PNG")

    info = resources.get((RT_VERSION, 1))
    strings = {}
    if check(info is not None, "no version resource 1"):
        strings = check_version(info, version)
    manifest = resources.get((RT_MANIFEST, 1))
    if check(manifest is not None, "no manifest resource 1"):
        check_manifest(manifest, version)

    for failure in failures:
        print("FAIL:", failure)
    print(f"check_exe: {strings.get('ProductName')} {strings.get('FileVersion')}; imports {', '.join(dlls)}; {len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
