#!/usr/bin/env python3
"""Makes the bench's hack and its BPS patch from a headerless image: the
image expanded to 4 MiB as a level editor leaves it (a new title, some bytes
changed, the image's banks copied into the new space, the rest filled), with
all four actions, relative offsets both ways included.

Usage: make_bps.py IMAGE HACK PATCH"""
import sys
import zlib

TARGET_SIZE = 4 * 1024 * 1024
TITLE_OFFSET = 0x7FC0
TITLE = b"BENCH HACK           "
FILL = 0xFF


def number(n):
    out = bytearray()
    while True:
        x = n & 0x7F
        n >>= 7
        if n == 0:
            out.append(0x80 | x)
            return bytes(out)
        out.append(x)
        n -= 1


def signed(offset):
    return number((abs(offset) << 1) | (offset < 0))


def main():
    image_path, hack_path, patch_path = sys.argv[1:4]
    source = open(image_path, "rb").read()
    target = bytearray()
    actions = bytearray()
    relative = {"source": 0, "target": 0}

    def source_read(length):
        actions.extend(number((length - 1) << 2 | 0))
        target.extend(source[len(target):len(target) + length])

    def target_read(data):
        actions.extend(number((len(data) - 1) << 2 | 1))
        actions.extend(data)
        target.extend(data)

    def source_copy(at, length):
        actions.extend(number((length - 1) << 2 | 2) + signed(at - relative["source"]))
        target.extend(source[at:at + length])
        relative["source"] = at + length

    def target_copy(at, length):
        actions.extend(number((length - 1) << 2 | 3) + signed(at - relative["target"]))
        for i in range(length):
            target.append(target[at + i])
        relative["target"] = at + length

    source_read(TITLE_OFFSET)
    target_read(TITLE)
    # Some changed bytes through the rest of the image.
    step = 0x8000
    while len(target) + step < len(source):
        source_read(step - 16)
        target_read(bytes((len(target) + i) & 0xFF for i in range(16)))
    source_read(len(source) - len(target))
    # The new space: the image's banks copied backwards, then the fill.
    bank = 0x8000
    for at in range(len(source) - bank, -1, -bank):
        source_copy(at, bank)
    target_read(bytes([FILL]))
    target_copy(len(target) - 1, TARGET_SIZE - bank - len(target))
    # The last bank: the image's first copy again, from behind the last
    # target copy's end, so a negative offset.
    target_copy(len(source), bank)
    assert len(target) == TARGET_SIZE

    patch = b"BPS1" + number(len(source)) + number(TARGET_SIZE) + number(0) + actions
    patch += zlib.crc32(source).to_bytes(4, "little")
    patch += zlib.crc32(target).to_bytes(4, "little")
    patch += zlib.crc32(patch).to_bytes(4, "little")
    open(hack_path, "wb").write(target)
    open(patch_path, "wb").write(patch)


if __name__ == "__main__":
    main()
