#!/usr/bin/env python3
"""Writes super-small.sf2, the SoundFont built into the program.

Every sound in it is computed here: eight single-cycle waveforms (sums of
harmonics) and one stretch of seeded noise. The 128 General MIDI melodic
programs share the waveforms by family, each family with its own envelope;
the drum kit (bank 128) plays the sine for kicks, toms and hand drums and
the noise, pitched and shaped, for snares, hats and cymbals. The sample data
is padded with silence so the file is exactly 15,432 bytes.

Run it from anywhere: `python3 make_builtin_soundfont.py [output]`; with
`--check FILE` it answers whether FILE holds exactly what it would write.
"""
import math
import os
import struct
import sys

TOTAL_SIZE = 15432
RATE = 28160  # 64 samples a period are then exactly A4 (440 Hz)
PERIOD = 64
ROOT_KEY = 69
LEAD = 8      # points before the loop and after it
LOOP_PERIODS = 4
TAIL = 46     # the format asks for 46 silent points after every sample
NOISE_POINTS = 1000

GM_NAMES = [
    "Grand Piano", "Bright Piano", "Electric Grand", "Honky-tonk Piano",
    "Electric Piano 1", "Electric Piano 2", "Harpsichord", "Clavinet",
    "Celesta", "Glockenspiel", "Music Box", "Vibraphone", "Marimba", "Xylophone", "Tubular Bells", "Dulcimer",
    "Drawbar Organ", "Percussive Organ", "Rock Organ", "Church Organ", "Reed Organ", "Accordion", "Harmonica",
    "Tango Accordion",
    "Nylon Guitar", "Steel Guitar", "Jazz Guitar", "Clean Guitar", "Muted Guitar", "Overdriven Guitar",
    "Distortion Guitar", "Guitar Harmonics",
    "Acoustic Bass", "Fingered Bass", "Picked Bass", "Fretless Bass", "Slap Bass 1", "Slap Bass 2",
    "Synth Bass 1", "Synth Bass 2",
    "Violin", "Viola", "Cello", "Contrabass", "Tremolo Strings", "Pizzicato Strings", "Orchestral Harp",
    "Timpani",
    "String Ensemble 1", "String Ensemble 2", "Synth Strings 1", "Synth Strings 2", "Choir Aahs", "Voice Oohs",
    "Synth Voice", "Orchestra Hit",
    "Trumpet", "Trombone", "Tuba", "Muted Trumpet", "French Horn", "Brass Section", "Synth Brass 1",
    "Synth Brass 2",
    "Soprano Sax", "Alto Sax", "Tenor Sax", "Baritone Sax", "Oboe", "English Horn", "Bassoon", "Clarinet",
    "Piccolo", "Flute", "Recorder", "Pan Flute", "Blown Bottle", "Shakuhachi", "Whistle", "Ocarina",
    "Square Lead", "Saw Lead", "Calliope Lead", "Chiff Lead", "Charang Lead", "Voice Lead", "Fifths Lead",
    "Bass + Lead",
    "New Age Pad", "Warm Pad", "Polysynth Pad", "Choir Pad", "Bowed Pad", "Metallic Pad", "Halo Pad",
    "Sweep Pad",
    "Rain", "Soundtrack", "Crystal", "Atmosphere", "Brightness", "Goblins", "Echoes", "Sci-fi",
    "Sitar", "Banjo", "Shamisen", "Koto", "Kalimba", "Bagpipe", "Fiddle", "Shanai",
    "Tinkle Bell", "Agogo", "Steel Drums", "Woodblock", "Taiko Drum", "Melodic Tom", "Synth Drum",
    "Reverse Cymbal",
    "Guitar Fret Noise", "Breath Noise", "Seashore", "Bird Tweet", "Telephone Ring", "Helicopter", "Applause",
    "Gunshot",
]
assert len(GM_NAMES) == 128

# Waveforms: harmonic number -> amplitude.
WAVES = {
    "sine": {1: 1.0},
    "piano": {1: 1.0, 2: 0.45, 3: 0.3, 4: 0.14, 5: 0.1, 6: 0.05, 7: 0.03, 8: 0.02},
    "organ": {1: 1.0, 2: 0.7, 3: 0.5, 4: 0.35, 6: 0.25, 8: 0.2},
    "saw": {n: 1.0 / n for n in range(1, 17)},
    "soft": {n: 1.0 / (n * n) for n in range(1, 11)},
    "square": {n: 1.0 / n for n in range(1, 20, 2)},
    "reed": {1: 1.0, 2: 0.2, 3: 0.6, 4: 0.15, 5: 0.4, 7: 0.25, 9: 0.12},
    "bell": {1: 1.0, 2: 0.3, 4: 0.35, 6: 0.12, 8: 0.15},
}
WAVE_ORDER = ["sine", "piano", "organ", "saw", "soft", "square", "reed", "bell"]


def seconds(s):
    """Envelope time in timecents."""
    return max(-12000, min(8000, round(1200 * math.log2(s))))


# The instruments of the sixteen families: wave, attack, decay, sustain
# (centibels below full), release, in seconds.
FAMILIES = [
    ("Piano", "piano", 0.002, 2.5, 600, 0.3),
    ("Mallets", "bell", 0.001, 1.2, 1000, 0.4),
    ("Organ", "organ", 0.01, 1.0, 0, 0.08),
    ("Guitar", "saw", 0.002, 1.6, 700, 0.25),
    ("Bass", "soft", 0.004, 1.2, 250, 0.12),
    ("Strings", "saw", 0.12, 1.0, 0, 0.35),
    ("Ensemble", "soft", 0.2, 1.0, 0, 0.5),
    ("Brass", "saw", 0.04, 1.0, 60, 0.15),
    ("Reed", "reed", 0.03, 1.0, 30, 0.12),
    ("Pipe", "sine", 0.05, 1.0, 20, 0.15),
    ("Lead", "square", 0.005, 1.0, 40, 0.1),
    ("Pad", "soft", 0.6, 1.0, 0, 1.2),
    ("Effects", "bell", 0.3, 2.0, 200, 1.5),
    ("Ethnic", "reed", 0.002, 1.4, 600, 0.3),
    ("Percussive", "sine", 0.001, 0.5, 1000, 0.2),
    ("Sound effects", "square", 0.1, 1.5, 300, 0.8),
]

# Drum zones: keys, sample, coarse tune (semitones), follows the key, decay, attenuation (cB).
DRUMS = [
    ((35, 36), "sine", -33, False, 0.32, 0),
    ((37, 37), "noise", 12, False, 0.05, 60),
    ((38, 40), "noise", 0, False, 0.2, 0),
    ((41, 41), "sine", -12, True, 0.35, 20),
    ((43, 43), "sine", -12, True, 0.35, 20),
    ((45, 45), "sine", -12, True, 0.35, 20),
    ((47, 48), "sine", -12, True, 0.35, 20),
    ((50, 50), "sine", -12, True, 0.35, 20),
    ((42, 42), "noise", 24, False, 0.06, 80),
    ((44, 44), "noise", 24, False, 0.06, 90),
    ((54, 54), "noise", 24, False, 0.15, 80),
    ((46, 46), "noise", 24, False, 0.45, 80),
    ((49, 49), "noise", 12, False, 1.3, 90),
    ((51, 53), "noise", 18, False, 0.9, 110),
    ((55, 59), "noise", 12, False, 1.1, 90),
    ((60, 81), "sine", 0, True, 0.15, 40),
]

# Generator operators.
ATTACK, DECAY, SUSTAIN, RELEASE = 34, 36, 37, 38
KEY_RANGE, ATTENUATION, COARSE, SCALE_TUNING = 43, 48, 51, 56
INSTRUMENT, SAMPLE_ID, SAMPLE_MODES = 41, 53, 54


def chunk(tag, body):
    data = tag.encode() + struct.pack("<I", len(body)) + body
    return data + (b"\0" if len(body) % 2 else b"")


def list_chunk(kind, body):
    return chunk("LIST", kind.encode() + body)


def name20(text):
    raw = text.encode("ascii")[:19]
    return raw + b"\0" * (20 - len(raw))


def wave_points(harmonics):
    peak = sum(harmonics.values())
    points = []
    for i in range(LEAD + LOOP_PERIODS * PERIOD + LEAD):
        x = 2 * math.pi * (i % PERIOD) / PERIOD
        v = sum(a * math.sin(n * x) for n, a in harmonics.items()) / peak
        points.append(round(v * 26000))
    return points


def noise_points():
    state = 0x1234567
    points = []
    for _ in range(NOISE_POINTS):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        points.append(((state >> 8) & 0xFFFF) - 32768)
    # A gentle low-pass keeps the hats from fizzing at the loop.
    return [round(0.7 * (points[i] + points[i - 1]) / 2) for i in range(len(points))]


def build(padding):
    samples = []  # (name, points, loop_start, loop_end)
    for name in WAVE_ORDER:
        samples.append((name, wave_points(WAVES[name]), LEAD, LEAD + LOOP_PERIODS * PERIOD))
    samples.append(("noise", noise_points(), 0, NOISE_POINTS))
    index = {name: i for i, (name, *_rest) in enumerate(samples)}

    smpl = bytearray()
    shdr = bytearray()
    for name, points, loop_start, loop_end in samples:
        start = len(smpl) // 2
        for p in points:
            smpl += struct.pack("<h", max(-32768, min(32767, p)))
        smpl += b"\0\0" * TAIL
        shdr += name20(name) + struct.pack("<IIIIIBbHH", start, start + len(points), start + loop_start,
                                            start + loop_end, RATE, ROOT_KEY, 0, 0, 1)
    smpl += b"\0\0" * padding
    shdr += name20("EOS") + bytes(26)

    inst = bytearray()
    ibag = bytearray()
    igen = bytearray()

    def gen(op, amount):
        nonlocal igen
        if op == KEY_RANGE:
            igen += struct.pack("<HBB", op, amount[0], amount[1])
        elif amount < 0:
            igen += struct.pack("<Hh", op, amount)
        else:
            igen += struct.pack("<HH", op, amount)

    def zone(gens):
        nonlocal ibag
        ibag += struct.pack("<HH", len(igen) // 4, 0)
        for op, amount in gens:
            gen(op, amount)

    for family, wave, attack, decay, sustain, release in FAMILIES:
        inst += name20(family) + struct.pack("<H", len(ibag) // 4)
        zone([(ATTACK, seconds(attack)), (DECAY, seconds(decay)), (SUSTAIN, sustain),
              (RELEASE, seconds(release)), (SAMPLE_MODES, 1), (SAMPLE_ID, index[wave])])
    inst += name20("Drums") + struct.pack("<H", len(ibag) // 4)
    for keys, sample, coarse, follows, decay, attenuation in DRUMS:
        gens = [(KEY_RANGE, keys)]
        if attenuation:
            gens.append((ATTENUATION, attenuation))
        if coarse:
            gens.append((COARSE, coarse))
        if not follows:
            gens.append((SCALE_TUNING, 0))
        gens += [(DECAY, seconds(decay)), (SUSTAIN, 1000), (RELEASE, seconds(decay / 2)),
                 (SAMPLE_MODES, 1), (SAMPLE_ID, index[sample])]
        zone(gens)
    inst += name20("EOI") + struct.pack("<H", len(ibag) // 4)
    ibag += struct.pack("<HH", len(igen) // 4, 0)
    igen += bytes(4)

    phdr = bytearray()
    pbag = bytearray()
    pgen = bytearray()

    def preset(name, program, bank, instrument):
        nonlocal phdr, pbag, pgen
        phdr += name20(name) + struct.pack("<HHHIII", program, bank, len(pbag) // 4, 0, 0, 0)
        pbag += struct.pack("<HH", len(pgen) // 4, 0)
        pgen += struct.pack("<HH", INSTRUMENT, instrument)

    for program, name in enumerate(GM_NAMES):
        preset(name, program, 0, program // 8)
    preset("Standard Kit", 0, 128, len(FAMILIES))
    phdr += name20("EOP") + struct.pack("<HHHIII", 0, 0, len(pbag) // 4, 0, 0, 0)
    pbag += struct.pack("<HH", len(pgen) // 4, 0)
    pgen += bytes(4)

    info = (chunk("ifil", struct.pack("<HH", 2, 1)) + chunk("isng", b"EMU8000\0") +
            chunk("INAM", b"Super Small 'Font\0") + chunk("IENG", b"Doskel\0") +
            chunk("ICOP", b"CC BY 4.0\0"))
    pdta = (chunk("phdr", bytes(phdr)) + chunk("pbag", bytes(pbag)) + chunk("pmod", bytes(10)) +
            chunk("pgen", bytes(pgen)) + chunk("inst", bytes(inst)) + chunk("ibag", bytes(ibag)) +
            chunk("imod", bytes(10)) + chunk("igen", bytes(igen)) + chunk("shdr", bytes(shdr)))
    body = b"sfbk" + list_chunk("INFO", info) + list_chunk("sdta", chunk("smpl", bytes(smpl))) + \
        list_chunk("pdta", pdta)
    return chunk("RIFF", body)


def font():
    unpadded = len(build(0))
    spare = TOTAL_SIZE - unpadded
    if spare < 0 or spare % 2:
        raise SystemExit(f"the font takes {unpadded} bytes; it must fit {TOTAL_SIZE}")
    data = build(spare // 2)
    assert len(data) == TOTAL_SIZE
    return data


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    if len(argv) == 3 and argv[1] == "--check":
        with open(argv[2], "rb") as f:
            same = f.read() == font()
        print("same" if same else f"{argv[2]} differs from what the script writes")
        return 0 if same else 1
    out = argv[1] if len(argv) > 1 else os.path.join(here, "super-small.sf2")
    with open(out, "wb") as f:
        f.write(font())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
