#!/usr/bin/env python3
"""Writes the factory program tables of the two reverb units (run once; the output is
committed as data and read by the panels):

  Client/Patchwell/panels/reverb/BricPrograms.tsv   236 programs of BRIC_M7
  Client/Patchwell/panels/reverb/M5000Programs.tsv  40 records of TC_M5000

Only a few programs are known in full; every other row is a stand-in, made here
deterministically within the ranges the factory table keeps, and marked "stand-in" in
its origin column. The service must supply the real rows.
"""
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, '..', 'Client', 'Patchwell', 'panels', 'reverb')

BANKS = [
    ("Ambience", ["Large Ambience", "Med Ambience", "Small Ambience", "Large & Dark", "Medium & Dark", "Small & Dark",
                  "Large & Bright", "Med & Bright", "Small & Bright", "Deep Ambience", "Long Ambience", "Clear Ambience",
                  "Heavy Ambience", "Bass  XXL", "Percussion Air"]),
    ("Chambers", ["Large Chamber", "Medium Chamber", "Small Chamber", "Large & Dark", "Small & Dark", "Large & Bright",
                  "Small & Bright", "Kick Chamber", "Snare Chamber", "Vocal Chamber", "A&M Chamber", "CD Chamber",
                  "Old Chamber", "Deep Chamber", "Amb Chamber A", "Amb Chamber B", "Sunset Chamber", "A&M Chamber B",
                  "Stone Chamber", "Tiled Chamber", "Fat Chamber", "Echo Chamber"]),
    ("Halls", ["Large Hall", "Medium Hall", "Small Hall", "Large & Near", "Medium & Near", "Small & Near", "Large & Dark",
               "Large & Deep", "Medium & Deep", "Concert Hall", "Gold Hall", "Tovrins Hall", "Dense Hall", "Clear Hall",
               "Brass Hall", "Amsterdam Hall", "Berliner Hall", "Boston Hall A", "Boston Hall B", "Chicago Hall",
               "Vienna Hall", "Worcester Hall", "The ArchDuke", "Troy Hall", "Saint Sylvain", "Mechanics Hall",
               "Saint Gerold", "Lurka Hall A", "Lurka Hall B", "Reflect Hall A", "Reflect Hall B", "Piano Hall"]),
    ("Halls 2", ["Large Hall", "Large & Stage", "Medium Hall", "Med & Stage", "Small Hall", "Small & Stage", "Large Church",
                 "Small Church", "Jazz Hall", "West Hall", "Concert A", "Concert B", "Live Hall", "Koncert Piano"]),
    ("Interior", ["Adjacent Floor", "Adjacent Room", "Backstage", "Bedroom", "Small Tunnel", "Closet", "Deep Well",
                  "Dining Room", "Factory Floor", "Gym Bleachers", "Kitchen", "Locker Room", "Parking Garage",
                  "Small Office"]),
    ("NonLin", ["Nonlin A", "Nonlin B", "Nonlin C", "Nonlin D"]),
    ("Plates", ["Bright Plate", "Dark Plate", "London Plate", "Snare Plate A", "Snare Plate B", "Vocal Plate", "Old Plate",
                "Rich Plate", "Gold Plate", "Dense Plate", "Silver Plate", "Percussion", "Echo Plate", "CD Plate A",
                "CD Plate B", "Large Plate", "Small Plate", "Fat Plate", "Crystal Plate", "Sun Plate A", "Sun Plate B",
                "Sun Plate C", "Vocal Plate B", "Repro Plate"]),
    ("Plates 2", ["Plate A", "Small Plate", "Snare Plate", "Dark Plate", "Rich Plate A", "Rich Plate B", "Thin Plate",
                  "Vocal Plate A", "Vocal Plate B", "Drum Plate", "Large Plate", "Fat Plate", "Alpha Plate",
                  "Vocal Shimmer"]),
    ("Rooms", ["Studio A", "Studio B Close", "Studio B Far", "Studio C", "Studio D", "Studio E", "Deep Stone", "Music Room",
               "Heavy Room", "Large Wooden", "Small Wooden", "Large Tiled", "Medium Tiled", "Small Tiled",
               "Drum & Chamber", "Quendal Room", "Small Vox Room", "Glass Room", "Percussion", "Marble Foyer",
               "Large Q Room", "Small Q Room", "Large Red Room", "Red Room", "Blue Room", "Large Room", "Small Room",
               "Front Room", "Center Room", "Back Room", "Studio K", "Quarn Room", "Corn Room", "Oakland Room",
               "SF Perf Room", "Long Wood Room"]),
    ("Rooms 2", ["Music Club", "Large Room", "Med Room", "Small Room", "Lg Wood Room", "Sm Wood Room", "Large Chamber",
                 "Small Chamber", "Bright Chamber", "Tiled Room", "Fat Chamber", "Studio 1", "Studio 2", "Studio 3",
                 "Studio 4", "Guitar Room", "Marble Room", "Deep Chamber", "Dark Chamber", "Vocal Chamber", "Wide Room",
                 "Lush Room"]),
    ("Spaces", ["North Church", "East Church", "South Church", "West Church", "Cinema Room", "Scoring Stage",
                "Bath House", "Car Park", "Arena", "Redwood Valley", "Tanglewood", "Academy Yard", "Hillside", "Cavern",
                "Stone Quarry", "Europa", "Gated Space", "Reflect Chapel", "Reflect Church"]),
    ("Spaces 2", ["Open Space", "Med Space", "Small Space", "Vox Ambience", "Big Bottom", "Cathedral", "Grand Stage",
                  "Lush Church", "Grand Church", "Concert Wave", "Long Vox Space", "Dark Warm Room", "Live Room",
                  "Shimmering Sky", "Oak Ballroom", "Ice House", "Ice Beads", "Music Forest", "Waving Bloom",
                  "Brick Chamber"]),
]

# Bytes 100 to 139 of the programs known in full.
BRIC_GIVEN = {
    0: "00 0C 00 0F 00 05 00 03 00 03 00 00 01 0D 00 0D 01 04 00 0E 00 0D 00 0A 01 0E 02 08 00 0C 00 02 00 00 00 00 00 04 00 00",
    97: "00 00 00 07 00 00 00 00 00 00 00 00 01 0D 00 00 00 00 00 00 00 00 00 00 00 00 01 0D 00 00 02 02 00 00 00 00 00 0A 00 00",
    221: "05 01 00 0D 00 00 00 03 00 06 00 02 01 08 00 0A 00 0B 01 02 00 05 00 08 01 00 03 09 00 0F 01 02 00 01 03 02 00 09 00 01",
}
# The programs that store Modulation 11.
BRIC_MODULATION_11 = {83, 91, 94, 114, 153, 212}

# The twenty pairs of bytes 100 to 139: (form, lowest, highest) over the factory table.
BRIC_PAIRS = [
    ("pair", 0, 131), ("pair", 0, 30), ("pair", 0, 64), ("low", 0, 10), ("low", 0, 10), ("low", 0, 10),
    ("pair", 3, 58), ("pair", 0, 16), ("pair", 0, 30), ("pair", 0, 56), ("pair", 0, 24), ("pair", 0, 20),
    ("pair", 0, 34), ("pair", 1, 70), ("pair", 0, 31), ("fixed130", 0, 0), ("low", 0, 15), ("pair", 0, 85),
    ("pair", 0, 11), ("low", 0, 9),
]


def bric_standin(index):
    rng = random.Random(0x5EED0000 + index)
    out = []
    for n, (form, lo, hi) in enumerate(BRIC_PAIRS):
        if form == "fixed130":
            out += [rng.choice([0, 1, 2]), 2]  # 02, 12 or 22
            continue
        v = rng.randint(lo, hi)
        if n == 5 and index in BRIC_MODULATION_11:
            v = 11
        if form == "low":
            out += [0, v & 0x0F]
        elif n == 18:  # the pair 136 to 137 keeps 00 in its first byte
            out += [0, v & 0x0F]
        else:
            out += [v >> 4, v & 0x0F]
    return " ".join("%02X" % b for b in out)


def write_bric():
    rows = ["# The 236 factory programs of BRIC_M7 in menu order (bank by bank), made by",
            "# tools/make-reverb-programs.py. Columns: index, bank, program name, origin, bytes 100 to",
            "# 139 of the program message (twenty pairs, hex). The other bytes are the same in every",
            "# program and made by the reader, the check value included.",
            "# origin \"factory\": the unit's own program; \"stand-in\": made here within the factory",
            "# ranges until the service supplies the unit's values.",
            "# index\tbank\tprogram\torigin\tbytes 100-139"]
    index = 0
    for bank, names in BANKS:
        for name in names:
            given = BRIC_GIVEN.get(index)
            rows.append("\t".join([str(index), bank, name, "factory" if given else "stand-in", given or bric_standin(index)]))
            index += 1
    assert index == 236
    with open(os.path.join(OUT, "BricPrograms.tsv"), "w") as f:
        f.write("\n".join(rows) + "\n")


M5000_NAMES = {
    0: [(1, "Invalid Preset")] + [(p, n) for p, n in enumerate(
        ["Church 1", "Church 2", "480 Hall", "Vocal Dry", "Vocal Wet", "Manin Box", "Locker", "Dry House",
         "Wet House", "Stage", "Rattle", "Short Cut", "Slap Hall", "Ugly 1", "Ugly 2"], start=1)],
    1: [(p, n) for p, n in enumerate(
        ["Wood Fir", "Stone Wall", "Hard Room", "Soft 1", "Soft 2", "Water", "Nuclear", "Tunnel", "Concrete 1",
         "Concrete 2", "Big Lead", "Auto Park", "Vocal 1", "Vocal 2", "Vocal 3", "Egg Cups", "Deep Space", "Bright",
         "Warm", "Cold", "Percussoin 1", "Crisp", "Taj Mahal", "Ambience"], start=16)],
}
M5000_GIVEN = {
    1: [25, 100, 100, 42, 70, 18, 11, 1, 15, 300, 0, 14, 40, 8, 26, 100, 100, 100, 0, 0, 0, 66, 23],
    5: [329, 100, 100, 12, 60, 60, 11, 3, 12, 0, 500, 22, 84, 14, 25, 92, 100, 100, 0, 0, 0, 66, 23],
    17: [25, 100, 100, 10, 30, 100, 5, 2, 3, 500, 170, 30, 100, 17, 26, 99, 93, 63, 0, 0, 0, 100, 100],
    22: [80, 100, 100, 428, 250, 100, 27, 3, 20, 1999, 998, 15, 40, 7, 7, 1, 100, 100, 0, 0, 0, 100, 100],
    39: [40, 100, 100, 5, 100, 87, 1, 4, 12, 0, 0, 20, 85, 8, 22, 98, 92, 100, 0, 0, 88, 80, 92],
}
M5000_RANGES = [(0, 100), (0, 100), (0, 100), (3, 600), (1, 250), (1, 250), (1, 25), (0, 5), (0, 20), (0, 2000),
                (0, 1000), (14, 30), (20, 100), (0, 30), (0, 30), (0, 100), (0, 100), (0, 100), (0, 1), (0, 100),
                (0, 100), (0, 100), (0, 100)]


def m5000_standin(algorithm, program):
    rng = random.Random(0x5000 * (algorithm + 1) + program)
    v = [rng.randint(lo, hi) for lo, hi in M5000_RANGES]
    v[1] = v[2] = 100      # In Level, Out Level
    v[18] = v[19] = 0      # I-XFeed, Rev Diff
    if algorithm == 0:
        v[19:23] = [0, 0, 66, 23]
    if program == 29:      # "Vocal 2" stores Diffuse 0, below its range
        v[6] = 0
    return v


def write_m5000():
    rows = ["# The factory records of TC_M5000 by algorithm, made by tools/make-reverb-programs.py.",
            "# Columns: algorithm, record, program number, name (as the unit pads it), origin, the",
            "# 23 knob values in knob order. Record 0 of each algorithm is never offered.",
            "# origin \"factory\": the unit's own record; \"stand-in\": made here within the",
            "# parameters' ranges until the service supplies the unit's values.",
            "# algorithm\trecord\tprogram\tname\torigin\tvalues"]
    for algorithm in (0, 1):
        for record, (program, name) in enumerate(M5000_NAMES[algorithm]):
            width = 14 if algorithm == 0 and 1 <= record <= 3 else 15
            padded = name.ljust(width)
            given = M5000_GIVEN.get(program) if not (algorithm == 0 and record == 0) else None
            if algorithm == 0 and record == 0:
                values, origin = M5000_GIVEN[1], "placeholder"
            elif given:
                values, origin = given, "factory"
            else:
                values, origin = m5000_standin(algorithm, program), "stand-in"
            rows.append("\t".join([str(algorithm), str(record), str(program), '"' + padded + '"', origin,
                                   " ".join(str(x) for x in values)]))
    with open(os.path.join(OUT, "M5000Programs.tsv"), "w") as f:
        f.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    write_bric()
    write_m5000()
