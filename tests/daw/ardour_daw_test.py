#!/usr/bin/python3
"""Tarnel in Ardour, set up as a user would, driven headless.

Builds a session holding only a Kick track and one or two Bass tracks (mono or stereo), runs the shipped
action script "Tarnel: Align Bass to Kick" on it (the same file a user installs, its factory called with
the dialog's answers), exports the mix active and bypassed with ardour7-export, and checks that the
bypassed mix is the tracks in time, that every bass equals tarnel-render's on the same files with the
kick in time, and that the low band after the kicks gains on material whose bass fights the kick.
An error case runs the script where it must refuse and checks that the session is left as it was; a
dialog case runs its editor path with stand-ins for the editor and answers the dialog with its defaults.

Usage: ardour_daw_test.py --format LV2|VST3 --bass-channels 1|2 --bundle PATH --feed-bundle PATH
       --script PATH --render PATH [--kick audio|midi] [--basses 1|2] [--twice]
       [--error no-feed|missing-track] [--dialog] [--work DIR] [--min-gain-db 6]
Exit 0 and a last line "1 passed, 0 failed" on success.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import numpy as np

RATE = 48000
SUPERCLOCK = 282240000  # Ardour 7's superclock ticks per second ("a<ticks>" time values)
SECONDS = 8.0
FIRST_KICK_S = 0.25
KICK_SPACING_S = 0.5
BASS_LATE_S = 0.0015
ARDOUR_LUA = "ardour7-lua"
ARDOUR_EXPORT = "ardour7-export"
VST3_SCANNER = "/usr/lib/ardour7/ardour-vst3-scanner"
# Headless ardour7-export aborts now and then on its own, inside Ardour (heap corruption; seen about one
# export in ten): such an export, one that hangs or one that writes no audio, is tried again. Nothing a
# finished export wrote is ever judged twice.
EXPORT_TRIES = 7
# An export of these 8 s sessions takes about 10 s, 40 s on a loaded machine; one that runs far longer
# has hung.
EXPORT_TIMEOUT_S = 150
# The second bass track's material: its own note and its own lateness, so that a sidechain or a Tarnel
# mixed up between the two tracks shows.
BASS2_LATE_S = 0.0010
BASS2_NOTE_HZ = 38.9


# ---- material ---------------------------------------------------------------------------------

def kick_shape(t):
    """A kick: a sine sweeping from 150 Hz to 50 Hz under an 80 ms decay."""
    t = np.asarray(t, dtype=np.float64)
    phase = 2 * np.pi * (50.0 * t + 100.0 * 0.02 * (1.0 - np.exp(-t / 0.02)))
    env = np.minimum(1.0, t / 0.001) * np.exp(-t / 0.08)
    out = 0.8 * env * np.sin(phase)
    out[(t < 0) | (t > 0.4)] = 0.0
    return out


def make_material():
    """Kick, and a bass whose first 100 ms after each kick play the kick's low tone inverted and
    1.5 ms late over a quiet steady note: the fight a phase aligner exists for. The fight ends before
    a kick arriving a plug-in latency late could see it."""
    n = int(SECONDS * RATE)
    t = np.arange(n) / RATE
    onsets = [int(round(at * RATE)) for at in np.arange(FIRST_KICK_S, SECONDS, KICK_SPACING_S)]
    kick = np.zeros(n)
    fight = np.zeros(n)
    for o in onsets:
        kick += kick_shape(t - o / RATE)
        u = t - o / RATE - BASS_LATE_S
        gate = np.clip(np.minimum(u / 0.002, (0.100 - u) / 0.002), 0.0, 1.0)
        fight += kick_shape(u) * gate
    bass = 0.1 * np.sin(2 * np.pi * 43.7 * t) - 0.9 * fight
    return kick.astype(np.float32), bass.astype(np.float32), onsets


def bass_against(kick, onsets, late_s=BASS_LATE_S, note_hz=43.7):
    """The same fight as make_material's, against a given kick (the synth's, as Ardour renders it, or a
    second bass's): its first 100 ms after each onset, late_s late and inverted, over a quiet steady
    note, both scaled to the kick's level as make_material's are to kick_shape's."""
    n = len(kick)
    t = np.arange(n) / RATE
    late = int(round(late_s * RATE))
    delayed = np.concatenate([np.zeros(late), kick[:n - late]])
    fight = np.zeros(n)
    for o in onsets:
        u = t - o / RATE - late_s
        fight += delayed * np.clip(np.minimum(u / 0.002, (0.100 - u) / 0.002), 0.0, 1.0)
    scale = float(np.max(np.abs(kick))) / 0.8
    return (scale * 0.1 * np.sin(2 * np.pi * note_hz * t) - 0.9 * fight).astype(np.float32)


def write_midi(path, onsets):
    """A one-track standard MIDI file: at every onset a short C1 (36) at full velocity. The default
    tempo (120 beats a minute) puts a beat at 24000 samples."""
    ppq, samples_per_beat = 1920, RATE // 2

    def vlq(value):
        out = [value & 0x7F]
        value >>= 7
        while value:
            out.append(0x80 | (value & 0x7F))
            value >>= 7
        return bytes(reversed(out))

    events = []
    for o in onsets:
        on = o * ppq // samples_per_beat
        events += [(on, bytes([0x90, 36, 127])), (on + ppq // 8, bytes([0x80, 36, 0]))]
    track, last = b"", 0
    for at, event in sorted(events):
        track += vlq(at - last) + event
        last = at
    track += vlq(0) + b"\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, ppq) + b"MTrk" + struct.pack(">I", len(track)) + track)
    return ppq


def write_wav(path, channels):
    """32-bit float WAV, channels as a list of equal-length arrays."""
    data = np.stack(channels, axis=1).astype("<f4").tobytes()
    nch = len(channels)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 3, nch, RATE, RATE * 4 * nch, 4 * nch, 32))
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def read_wav(path):
    """Reads a PCM or float WAV into an (n, channels) float64 array."""
    with open(path, "rb") as f:
        blob = f.read()
    if blob[:4] != b"RIFF" or blob[8:12] != b"WAVE":
        raise RuntimeError(f"{path}: not a WAV file")
    pos, fmt, data = 12, None, None
    while pos + 8 <= len(blob):
        cid, size = blob[pos:pos + 4], struct.unpack("<I", blob[pos + 4:pos + 8])[0]
        body = blob[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
            if fmt[0] == 0xFFFE and len(body) >= 26:  # extensible: the format tag leads the sub-format
                fmt = (struct.unpack("<H", body[24:26])[0],) + fmt[1:]
        elif cid == b"data":
            data = body
        pos += 8 + size + (size & 1)
    tag, nch, rate, _, _, bits = fmt
    if tag == 3 and bits == 32:
        x = np.frombuffer(data, dtype="<f4").astype(np.float64)
    elif tag == 1 and bits == 16:
        x = np.frombuffer(data, dtype="<i2") / 32768.0
    elif tag == 1 and bits == 24:
        b = np.frombuffer(data, dtype=np.uint8).reshape(-1, 3).astype(np.int32)
        v = b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)
        x = np.where(v >= 1 << 23, v - (1 << 24), v) / float(1 << 23)
    else:
        raise RuntimeError(f"{path}: unsupported WAV format {tag}/{bits}")
    return x.reshape(-1, nch), rate


# ---- Ardour -----------------------------------------------------------------------------------

class Ardour:
    def __init__(self, work):
        self.work = work
        self.home = os.path.join(work, "home")
        os.makedirs(self.home, exist_ok=True)
        # Nothing of the machine's own set-up is read or touched.
        self.env = dict(os.environ)
        for k in ("LV2_PATH", "VST3_PATH", "ARDOUR_CONFIG_PATH"):
            self.env.pop(k, None)
        self.env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_STATE_HOME": os.path.join(self.home, ".local", "state"),
        })

    def run(self, argv, timeout=300, retries=1, extra_env=None):
        last = None
        env = dict(self.env, **(extra_env or {}))
        for attempt in range(retries):
            p = subprocess.run(argv, env=env, cwd=self.work, capture_output=True, text=True,
                               timeout=timeout)
            last = p
            if p.returncode == 0:
                return p
            print(f"  attempt {attempt + 1} of {' '.join(os.path.basename(a) for a in argv[:1])} "
                  f"exited {p.returncode}", flush=True)
        raise RuntimeError(f"{' '.join(argv)} failed ({last.returncode}):\n{last.stdout[-3000:]}\n"
                           f"{last.stderr[-3000:]}")

    def lua(self, script, *args, creates=None):
        """Runs a session script, into a fresh session folder when the script creates one (creates). A
        script that crashes or finishes without SESSION_OK fails the case."""
        if creates:
            shutil.rmtree(creates, ignore_errors=True)
        p = subprocess.run([ARDOUR_LUA, script, *args], env=self.env, cwd=self.work, capture_output=True,
                           text=True, timeout=300)
        if p.returncode != 0 or "SESSION_OK" not in p.stdout:
            raise RuntimeError(f"{os.path.basename(script)} (exit {p.returncode}): {p.stdout[-3000:]}\n"
                               f"{p.stderr[-2000:]}")
        return p.stdout

    def install_bundle(self, fmt, bundle):
        """Installs the bundle where a user's Ardour finds it, as the README's main command does."""
        folder = os.path.join(self.home, ".lv2" if fmt == "LV2" else ".vst3")
        os.makedirs(folder, exist_ok=True)
        dest = os.path.join(folder, os.path.basename(bundle.rstrip("/")))
        shutil.copytree(bundle, dest, symlinks=True)
        if fmt == "VST3":
            # Headless Ardour reads only its VST3 cache: scan the bundle as the GUI would (the
            # scanner, unlike Ardour's own launchers, does not set its library path itself).
            self.run([VST3_SCANNER, dest], timeout=120, extra_env={"LD_LIBRARY_PATH": "/usr/lib/ardour7"})
        return dest

    def export(self, session_dir, name, out, unplayed=None):
        """Exports the session. Only Ardour's own failures are tried again: an export that aborts or
        writes no audio, and one that 'unplayed' (given the written file) finds Ardour did not play a
        track of the unchanged session. Whatever else a finished export wrote is returned and judged once."""
        for attempt in range(1, EXPORT_TRIES + 1):
            if os.path.exists(out):
                # An aborted try often leaves a file, once full of garbage (samples near 1e8): none of
                # it may be read as this try's result.
                os.remove(out)
            started = time.monotonic()
            try:
                p = subprocess.run([ARDOUR_EXPORT, "-b", "float", "-o", out, session_dir, name], env=self.env,
                                   cwd=self.work, capture_output=True, text=True, timeout=EXPORT_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                # A hang is Ardour's own fault like an abort (seen once in about 30 runs): nothing of
                # it is judged.
                print(f"  ABORT: export {os.path.basename(out)} try {attempt} of {EXPORT_TRIES}: hung, "
                      f"killed after {EXPORT_TIMEOUT_S} s", flush=True)
                continue
            seconds = time.monotonic() - started
            wrote = os.path.exists(out) and os.path.getsize(out) > 44
            if p.returncode == 0 and wrote:
                missing = unplayed(out) if unplayed else None
                if missing:
                    print(f"  ABORT: export {os.path.basename(out)} try {attempt} of {EXPORT_TRIES}: {missing}",
                          flush=True)
                    continue
                print(f"  export {os.path.basename(out)}: {seconds:.1f} s (try {attempt})", flush=True)
                return
            tail = (p.stderr.strip().splitlines() or p.stdout.strip().splitlines() or ["(no output)"])[-1]
            print(f"  ABORT: export {os.path.basename(out)} try {attempt} of {EXPORT_TRIES}: exit "
                  f"{p.returncode}, {'wrote audio' if wrote else 'wrote nothing'}, after {seconds:.1f} s: "
                  f"{tail}", flush=True)
        raise RuntimeError(f"ardour7-export aborted, hung, wrote nothing or played no MIDI in all {EXPORT_TRIES} "
                           "tries")


def synth_unplayed(n):
    """For an export of a session whose kick is the synth on a MIDI track: the synth's two channels differ
    (its slight stereo phase) while every bass reaches the master the same on both, so a mix whose channels
    are equal throughout holds no note of it. Ardour 7.3's headless export now and then plays none of a
    MIDI region (the same session file plays it in the exports before and after, about one export in 90
    on a quiet machine and one in eight under load); such an export is Ardour's own failure."""
    def check(wav):
        x, _ = read_wav(wav)
        if len(x) >= n and float(np.max(np.abs(np.diff(x[:n], axis=1)))) == 0.0:
            return "Ardour played none of the Kick track's MIDI (the synth silent throughout the export)"
        return None
    return check


def ticks(samples):
    return int(samples) * (SUPERCLOCK // RATE)


def insert_into(xml, tag, content):
    """Adds content to the session's first <tag> element, empty or not."""
    if f"<{tag}/>" in xml:
        return xml.replace(f"<{tag}/>", f"<{tag}>{content}</{tag}>", 1)
    return xml.replace(f"</{tag}>", f"{content}</{tag}>", 1)


def session_range(xml, length, location_id):
    if "IsSessionRange" in xml:
        return xml
    return insert_into(xml, "Locations", f'<Location id="{location_id}" name="session" start="a0" '
                                         f'end="a{ticks(length)}" flags="IsSessionRange" locked="0" '
                                         f'timestamp="0" cue="0"/>')


def add_midi_region(session_dir, name, playlist, onsets, length):
    """Puts a MIDI region with a note at every onset on the playlist, as the editor's pencil would:
    a standard MIDI file in the session's midifiles folder and its source and region in the state."""
    folder = os.path.join(session_dir, "interchange", os.path.basename(session_dir), "midifiles")
    os.makedirs(folder, exist_ok=True)
    ppq = write_midi(os.path.join(folder, "kick.mid"), onsets)
    beats = -(-length * ppq // (RATE // 2))  # the region covers the session, in ticks
    path = os.path.join(session_dir, name + ".ardour")
    with open(path) as f:
        xml = f.read()
    sid = int(re.search(r'id-counter="(\d+)"', xml).group(1)) + 1000
    m = re.search(r'<Playlist id="\d+" name="' + re.escape(playlist) + r'" type="midi"[^>]*?/>', xml)
    if not m:
        raise RuntimeError(f"no empty MIDI playlist {playlist} in the session")

    def region(rid, whole_file):
        return (f'<Region name="{playlist}" muted="0" opaque="1" locked="0" video-locked="0" automatic="0" '
                f'whole-file="{whole_file}" import="0" external="0" sync-marked="0" left-of-split="0" '
                f'right-of-split="0" hidden="0" position-locked="0" valid-transients="0" start="b0" '
                f'length="b{beats}@b0" sync-position="b0" ancestral-start="b0" ancestral-length="b0@b0" '
                f'stretch="1" shift="1" layering-index="0" tags="" contents="0" id="{rid}" type="midi" '
                f'first-edit="nothing" source-0="{sid}" master-source-0="{sid}" channels="1"/>')

    xml = insert_into(xml, "Sources", f'<Source name="kick.mid" type="midi" flags="" id="{sid}" '
                                      f'captured-for="{playlist}" origin=""/>')
    xml = insert_into(xml, "Regions", region(sid + 1, 1))
    xml = xml.replace(m.group(0), m.group(0)[:-2] + ">" + region(sid + 2, 0) + "</Playlist>", 1)
    xml = session_range(xml, length, sid + 3)
    xml = re.sub(r'id-counter="\d+"', f'id-counter="{sid + 4}"', xml, count=1)
    with open(path, "w") as f:
        f.write(xml)


def add_regions(session_dir, name, tracks, length):
    """Adds one region per track at the given sample position; tracks maps a playlist name to
    (list of mono file names in interchange/<name>/audiofiles, position)."""
    path = os.path.join(session_dir, name + ".ardour")
    with open(path) as f:
        xml = f.read()
    next_id = int(re.search(r'id-counter="(\d+)"', xml).group(1)) + 1000
    sources, whole, total_end = [], [], length
    for playlist, (files, position) in tracks.items():
        m = re.search(r'<Playlist id="\d+" name="' + re.escape(playlist) + r'"[^>]*?/>', xml)
        if not m:
            raise RuntimeError(f"no playlist {playlist} in the session")
        ids = []
        for ch, fname in enumerate(files):
            sid = next_id
            next_id += 1
            ids.append(sid)
            sources.append(f'<Source name="{fname}" type="audio" flags="" id="{sid}" '
                           f'captured-for="{playlist}" channel="0" origin="" gain="1"/>')
        srcs = " ".join(f'source-{i}="{s}"' for i, s in enumerate(ids))
        masters = " ".join(f'master-source-{i}="{s}"' for i, s in enumerate(ids))

        def region(rid, pos, whole_file):
            return (f'<Region name="{playlist}" muted="0" opaque="1" locked="0" video-locked="0" '
                    f'automatic="0" whole-file="{whole_file}" import="0" external="0" sync-marked="0" '
                    f'left-of-split="0" right-of-split="0" hidden="0" position-locked="0" '
                    f'valid-transients="0" start="a0" length="a{ticks(length)}@a{ticks(pos)}" '
                    f'sync-position="a0" ancestral-start="a0" ancestral-length="a0@a0" stretch="1" '
                    f'shift="1" layering-index="0" tags="" contents="0" envelope-active="0" '
                    f'default-fade-in="0" default-fade-out="0" fade-in-active="0" '
                    f'fade-out-active="0" scale-amplitude="1" id="{rid}" type="audio" '
                    f'first-edit="nothing" {srcs} {masters} channels="{len(ids)}"/>')

        whole.append(region(next_id, 0, 1))
        in_playlist = region(next_id + 1, position, 0)
        next_id += 2
        opened = m.group(0)[:-2] + ">" + in_playlist + "</Playlist>"
        xml = xml.replace(m.group(0), opened, 1)
        total_end = max(total_end, position + length)
    xml = insert_into(xml, "Sources", "".join(sources))
    xml = insert_into(xml, "Regions", "".join(whole))
    xml = session_range(xml, length, next_id)
    xml = re.sub(r'id-counter="\d+"', f'id-counter="{next_id + 1}"', xml, count=1)
    with open(path, "w") as f:
        f.write(xml)


# ---- measures ---------------------------------------------------------------------------------

def lag_of(mix, part, search=20000):
    """The lag (samples, -search..search) at which part correlates most with the mix."""
    spectrum = np.fft.rfft(mix, 2 * len(mix)) * np.conj(np.fft.rfft(part, 2 * len(mix)))
    corr = np.fft.irfft(spectrum)
    lags = np.concatenate([np.arange(0, search + 1), np.arange(-search, 0)])
    values = np.concatenate([corr[:search + 1], corr[-search:]])
    return int(lags[int(np.argmax(np.abs(values)))])


def where_tracks_are(mix, parts):
    """For a bypassed export that is not the tracks: where each track (name to signal) sits in it, to
    tell a latency Ardour did not compensate (a lag) from a wrong render (no lag fits)."""
    lags = {name: lag_of(mix, x) for name, x in parts.items()}
    shifted = np.stack([np.roll(x, lags[name]) for name, x in parts.items()], axis=1)
    gains, *_ = np.linalg.lstsq(shifted, mix, rcond=None)
    rest = float(np.max(np.abs(mix - shifted @ gains)))
    return ", ".join(f"{name} found {lags[name]} samples late at gain {g:.3g}"
                     for name, g in zip(parts, gains)) + f", leaving {rest:.3g}"


def low_band(x, cutoff=150.0):
    spectrum = np.fft.rfft(x)
    freqs = np.fft.rfftfreq(len(x), 1.0 / RATE)
    spectrum[freqs > cutoff] = 0
    return np.fft.irfft(spectrum, len(x))


def after_kicks_energy(x, onsets, skip_first=1):
    lb = low_band(x)
    w = int(0.060 * RATE)
    return sum(float(np.sum(lb[o:o + w] ** 2)) for o in onsets[skip_first:] if o + w <= len(lb))


def render_reference(render, work, bass, bass_channels, kick, kick_delay):
    """tarnel-render on the session's material, the kick moved later by kick_delay samples. A mono
    track runs the plug-in's stereo bus with its right input silent (strict I/O), so the reference
    does too."""
    kick_file = os.path.join(work, "kick-reference.wav")
    write_wav(kick_file, [np.concatenate([np.zeros(kick_delay), kick[:len(kick) - kick_delay]])])
    bass_file = os.path.join(work, "bass-reference.wav")
    write_wav(bass_file, [bass, np.zeros(len(bass))] if bass_channels == 1 else [bass, bass])
    out = os.path.join(work, "reference.wav")
    p = subprocess.run([render, "--bass", bass_file, "--kick", kick_file, "-o", out,
                        "--float", "--force", "--no-progress"], capture_output=True, text=True, timeout=300)
    if p.returncode != 0:
        raise RuntimeError(f"tarnel-render failed: {p.stderr.strip()}")
    x, _ = read_wav(out)
    return x[:, 0]


# ---- the test ---------------------------------------------------------------------------------

def action_report(out):
    """What run_action.lua printed about the session the script left."""
    def value(key, convert=str):
        m = re.search(rf"^{key} (\S+)", out, re.M)
        if not m:
            raise RuntimeError(f"run_action.lua printed no {key}:\n{out[-2000:]}")
        return convert(m.group(1))

    basses = {m.group(1): {k: int(v) for k, v in zip(("tarnels", "latency", "ports", "links"), m.groups()[1:])}
              for m in re.finditer(r"^BASS (.+?) TARNELS (\d+) LATENCY (\d+) SIDECHAIN_PORTS (\d+) LINKS (\d+)$",
                                   out, re.M)}
    return {"buses": value("KICK_SC_BUSES", int), "sends": value("KICK_SENDS", int),
            "gain": value("KICK_SEND_GAIN", float), "feeds": value("KICK_FEEDS", int),
            "feed_latency": value("KICK_FEED_LATENCY", int), "to_master": value("KICK_SC_TO_MASTER"),
            "basses": basses}


def check_routing(report, bass_names):
    """The README's routing, once: one bus with one Kick Feed, one send at 0 dB, the bus off the master
    and on every sidechain input, one Tarnel per bass whose latency the Kick Feed reports."""
    faults = []
    if (report["buses"], report["sends"], report["feeds"]) != (1, 1, 1):
        faults.append(f"the session holds {report['buses']} Kick SC buses, {report['sends']} sends to it and "
                      f"{report['feeds']} Kick Feeds, not one of each")
    if report["gain"] != 1.0:
        faults.append(f"the aux send is at gain {report['gain']}, not 0 dB")
    if report["to_master"] != "false":
        faults.append("Kick SC feeds the master")
    for name in bass_names:
        b = report["basses"].get(name)
        if b is None:
            faults.append(f"no report on {name}")
            continue
        if b["tarnels"] != 1:
            faults.append(f"{name} holds {b['tarnels']} Tarnels")
        if b["links"] != b["ports"] or b["ports"] == 0:
            faults.append(f"Kick SC reaches {b['links']} of {name}'s {b['ports']} sidechain inputs")
        if b["latency"] != report["feed_latency"]:
            faults.append(f"Ardour reads Tarnel Kick Feed's latency as {report['feed_latency']}, Tarnel's on "
                          f"{name} as {b['latency']}")
    return faults


def run_case(args):
    work = args.work or tempfile.mkdtemp(prefix="tarnel-ardour-")
    if args.work:
        shutil.rmtree(work, ignore_errors=True)  # a fresh session every run
    os.makedirs(work, exist_ok=True)
    ardour = Ardour(work)
    here = os.path.dirname(os.path.abspath(__file__))
    script = os.path.abspath(args.script)
    bundle = ardour.install_bundle(args.format, os.path.abspath(args.bundle))
    if args.error != "no-feed":
        ardour.install_bundle(args.format, os.path.abspath(args.feed_bundle))
    bass_names = ["Bass", "Bass 2"][:args.basses]
    print(f"Tarnel {args.format} at {bundle}, bass channels {args.bass_channels}, bass tracks {args.basses}, "
          f"kick from {args.kick}{', the script run twice' if args.twice else ''}"
          f"{f', error case {args.error}' if args.error else ''}", flush=True)

    name = "tarnel"
    session = os.path.join(work, "session")
    session_file = os.path.join(session, name + ".ardour")
    ardour.lua(os.path.join(here, "make_session.lua"), session, name, args.kick, str(args.bass_channels),
               *bass_names, creates=session)

    def run_script(basses, *extra):
        out = ardour.lua(os.path.join(here, "run_action.lua"), session, name, script, "Kick", ",".join(basses),
                         args.format, *extra)
        said = re.search(r"^Tarnel: (.*(?:\n(?!ACTION_OK).*)*)", out, re.M)
        print("  the script: " + (said.group(1).replace("\n", "; ") if said else "(said nothing)"), flush=True)
        return out

    if args.dialog:
        # The editor's path, every track selected and the dialog's defaults taken: the kick found by
        # its name, every other track a bass, the format the one installed.
        out = ardour.lua(os.path.join(here, "run_dialog.lua"), session, name, script)
        fields = re.findall(r"^FIELD (\w+) (.+?) = (.*)$", out, re.M)
        messages = re.findall(r"^MESSAGE \[.*?\] (.*)$", out, re.M)
        print("  dialog: " + "; ".join(f"{t} {title} = {v}" for t, title, v in fields), flush=True)
        print("  then: " + " / ".join(messages), flush=True)
        expected = [("dropdown", "Kick track", "Kick")] + [("checkbox", b, "true") for b in bass_names] + [
            ("dropdown", "Format", args.format)]
        failures = []
        if [f for f in fields if f[1] != "Kick"] != expected:
            failures.append(f"the dialog offers {fields}, not {expected} (and Kick unticked as a bass)")
        if ("checkbox", "Kick", "false") not in fields:
            failures.append("the kick is offered as a bass, ticked")
        if len(messages) != 1 or not messages[0].startswith("Done:") or "inserted Tarnel" not in messages[0]:
            failures.append(f"the script's answer is not a report of what it set up: {messages}")
        for f in failures:
            print("FAIL: " + f)
        return not failures

    if args.error:
        # Refusals: every check comes before the first change, so a later track missing or the Kick Feed
        # missing must leave the session exactly as it was.
        basses = bass_names + (["Bass 3"] if args.error == "missing-track" else [])
        expected = {"no-feed": f"Tarnel Kick Feed ({args.format}) is not installed",
                    "missing-track": 'no audio track "Bass 3"'}[args.error]
        with open(session_file, "rb") as f:
            before = f.read()
        out = run_script(basses, "refusal")
        failures = []
        m = re.search(r"^ACTION_ERROR (.*)$", out, re.M)
        if "ACTION_OK false" not in out or not m:
            failures.append("the script did not refuse")
        elif expected not in m.group(1):
            failures.append(f"the script refused with \"{m.group(1)}\", not for \"{expected}\"")
        with open(session_file, "rb") as f:
            if f.read() != before:
                failures.append("the session file changed")
        snapshots = [os.path.join(session, f"{s}-action.ardour") for s in ("before", "after")]
        if not all(os.path.exists(p) for p in snapshots):
            failures.append("run_action.lua saved no snapshots")
        else:
            with open(snapshots[0], "rb") as a, open(snapshots[1], "rb") as b:
                if a.read() != b.read():
                    failures.append("the session in Ardour changed before the script refused")
        print(f"RESULT format={args.format} error={args.error} refused={not failures}", flush=True)
        for f in failures:
            print("FAIL: " + f)
        return not failures

    # The script runs on the tracks as a user makes them, before any region is there.
    failures = []
    out = run_script(bass_names)
    if "ACTION_OK true" not in out:
        raise RuntimeError(f"the script refused: {re.search(r'ACTION_ERROR (.*)', out).group(1)}")
    if args.twice:
        # Run again, the send lowered meanwhile: nothing is added, and the send is back at 0 dB.
        failures += [f"first run: {f}" for f in check_routing(action_report(out), bass_names)]
        out = run_script(bass_names, "lower-send")
        if "ACTION_OK true" not in out:
            raise RuntimeError(f"the second run refused: {re.search(r'ACTION_ERROR (.*)', out).group(1)}")
        if "back to 0 dB" not in out:
            failures.append("the second run did not say it raised the lowered send to 0 dB")
    report = action_report(out)
    failures += check_routing(report, bass_names)
    kick, bass, onsets = make_material()
    # Ardour names the interchange folder after the session folder.
    audio = os.path.join(session, "interchange", os.path.basename(session), "audiofiles")
    os.makedirs(audio, exist_ok=True)
    n = len(kick)
    if args.kick == "midi":
        # The synth's kick is known only as Ardour plays it: the notes alone are exported first, the Bass
        # tracks still empty, and the bass's fight is made from that sound. The export comes from the
        # session as the script left it: the synth's sound depends on where its notes fall in Ardour's
        # processing blocks, and the Kick track is read ahead by Tarnel's latency once it feeds Kick SC,
        # so a kick exported before the script ran is a different sound (seen: 47 samples "early", and
        # the bass's fight made from it 607 samples "late" in the bypassed export).
        add_midi_region(session, name, "Kick", onsets, n)
        kick_alone_wav = os.path.join(work, "kick-alone.wav")
        ardour.export(session, name, kick_alone_wav, synth_unplayed(n))
        heard, _ = read_wav(kick_alone_wav)
        if len(heard) < n:
            raise RuntimeError(f"the kick's export is short: {len(heard)} of {n} samples")
        kick = (heard[:n].sum(axis=1) / 2).astype(np.float32)  # the synth's two channels, averaged
        if float(np.max(np.abs(kick))) < 0.01:
            raise RuntimeError("Ardour played none of the Kick track's MIDI in kick-alone.wav (the synth silent "
                               "throughout the export)")
        bass = bass_against(kick, onsets)
    else:
        write_wav(os.path.join(audio, "kick.wav"), [kick])
    basses = {"Bass": bass}
    if args.basses == 2:
        basses["Bass 2"] = bass_against(kick, onsets, BASS2_LATE_S, BASS2_NOTE_HZ)
    tracks = {}
    for b, (track, material) in enumerate(basses.items()):
        files = []
        for ch in range(args.bass_channels):
            fname = f"bass{b + 1}-{ch + 1}.wav"
            write_wav(os.path.join(audio, fname), [material])
            files.append(fname)
        tracks[track] = (files, 0)
    if args.kick == "audio":
        tracks["Kick"] = (["kick.wav"], 0)
    add_regions(session, name, tracks, n)

    latency = report["feed_latency"]
    print(f"  Ardour: latency {latency}, Kick SC: {report['buses']} bus, {report['sends']} send at gain "
          f"{report['gain']}, {report['feeds']} Kick Feed, to the master {report['to_master']}; "
          + "; ".join(f"{b}: {v['tarnels']} Tarnel, {v['links']} of {v['ports']} sidechain inputs fed"
                      for b, v in report["basses"].items()), flush=True)
    if failures:
        for f in failures:
            print("FAIL: " + f)
        return False

    shutil.copy(session_file, os.path.join(work, "active.ardour"))
    active_wav = os.path.join(work, "active.wav")
    midi_played = synth_unplayed(n) if args.kick == "midi" else None
    ardour.export(session, name, active_wav, midi_played)
    ardour.lua(os.path.join(here, "bypass_session.lua"), session, name, *bass_names)
    shutil.copy(session_file, os.path.join(work, "bypassed.ardour"))
    bypassed_wav = os.path.join(work, "bypassed.wav")
    ardour.export(session, name, bypassed_wav, midi_played)

    def exported(wav):
        x, _ = read_wav(wav)
        if len(x) < n:
            raise RuntimeError(f"the export {os.path.basename(wav)} is short: {len(x)} of {n} samples")
        # Both output channels summed: mono tracks are panned, stereo ones carry the bass twice.
        return x[:n].sum(axis=1)

    kick64 = kick.astype(np.float64)
    bass64 = {b: x.astype(np.float64) for b, x in basses.items()}

    # Bypassed, the mix must be the tracks at their fader and pan gains, not a sample off.
    bypassed = exported(bypassed_wav)
    basis = np.stack([kick64] + list(bass64.values()), axis=1)
    gains, *_ = np.linalg.lstsq(basis, bypassed, rcond=None)
    kick_gain, bass_gains = gains[0], gains[1:]
    residue = float(np.max(np.abs(bypassed - basis @ gains)))
    if residue > 1e-4 or min(bass_gains) < 0.5 or kick_gain < 0.5:
        failures.append(f"bypassed, the mix is not the tracks in time (residue {residue:.3g}, kick gain "
                        f"{kick_gain:.3g}, bass gains "
                        f"{', '.join(f'{g:.3g}' for g in bass_gains)}; "
                        f"{where_tracks_are(bypassed, dict(Kick=kick64, **bass64))})")

    # Active, every bass must be what tarnel-render makes of its files with the kick in time. A send
    # feeds the sidechain at unity, a track output at its panned level: try both. The synth's two
    # channels reach the mono bus summed or averaged, and the bus's panner may halve them again.
    levels = (1.0, kick_gain / 2) if args.kick == "audio" else (0.5, 2 ** -0.5, 1.0, 2 ** 0.5, 2.0)
    active = exported(active_wav)
    rest = active - kick_gain * kick64

    def mismatch_at(delay):
        """How far the active basses are from tarnel-render's with the kick delay samples late, at the
        sidechain level that fits best."""
        return min((float(np.max(np.abs(rest - sum(
            g * render_reference(args.render, work, x, args.bass_channels, kick64 * level, delay)
            for g, x in zip(bass_gains, bass64.values()))))) / min(bass_gains), level) for level in levels)

    bass_peak = float(np.max(np.abs(rest)))
    mismatch, level = mismatch_at(0)
    print(f"  active basses versus tarnel-render with the kick in time (sidechain at {level:.3g} of the "
          f"kick): max difference {mismatch:.3g}", flush=True)
    if bass_peak < 0.05:
        failures.append(f"the bass is silent in the active export (peak {bass_peak:.3g})")
    elif mismatch > 1e-3:
        # Not a tolerance: only to name the fault. Where the kick reached the sidechain late, say how late.
        late = next((d for d in list(range(1, 33)) + [latency] if mismatch_at(d)[0] <= 1e-3), None)
        failures.append(f"the active bass differs from tarnel-render's by up to {mismatch:.3g}"
                        + (f"; it is the render with the kick {late} samples late" if late else ""))

    e_active = after_kicks_energy(active, onsets)
    e_bypassed = after_kicks_energy(bypassed, onsets)
    gain_db = 10 * np.log10(max(e_active, 1e-30) / max(e_bypassed, 1e-30))
    print(f"  low band (< 150 Hz, 0-60 ms after the kicks): {gain_db:+.2f} dB active versus bypassed",
          flush=True)
    print(f"RESULT format={args.format} bass_channels={args.bass_channels} basses={args.basses} "
          f"kick={args.kick} twice={args.twice} gain_db={gain_db:.2f} in_time={mismatch <= 1e-3}", flush=True)
    if gain_db < args.min_gain_db:
        failures.append(f"the low band gains {gain_db:+.2f} dB, less than {args.min_gain_db:+.1f} dB")

    if args.twice:
        # And the second action takes the routing away again, the Tarnels staying.
        out = ardour.lua(os.path.join(here, "run_remove.lua"), session, name,
                         os.path.join(os.path.dirname(script), "tarnel_remove_kick_feed.lua"), *bass_names)
        left = dict(re.findall(r"^(SENDS_LEFT|BUS_PLUGINS_LEFT|SIDECHAIN_LINKS_LEFT) (\d+)$", out, re.M))
        kept = re.findall(r"^TARNEL_LEFT \S+ (\S+)$", out, re.M)
        print(f"  removed: {left}, Tarnels kept: {kept}", flush=True)
        if left != {"SENDS_LEFT": "0", "BUS_PLUGINS_LEFT": "0", "SIDECHAIN_LINKS_LEFT": "0"} or kept != ["true"]:
            failures.append(f"Tarnel: Remove Kick Feed Routing left {left}, Tarnels {kept}")

    for f in failures:
        print("FAIL: " + f)
    if not args.work and not failures:
        shutil.rmtree(work, ignore_errors=True)
    return not failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--format", choices=["LV2", "VST3"], required=True)
    ap.add_argument("--bass-channels", type=int, choices=[1, 2], default=1)
    ap.add_argument("--basses", type=int, choices=[1, 2], default=1, help="how many Bass tracks share the kick")
    ap.add_argument("--bundle", required=True)
    ap.add_argument("--feed-bundle", required=True, help="the built Tarnel Kick Feed bundle of the same format")
    ap.add_argument("--script", required=True, help="the shipped action script Tarnel: Align Bass to Kick")
    ap.add_argument("--render", required=True, help="the built tarnel-render, the reference")
    ap.add_argument("--kick", choices=["audio", "midi"], default="audio",
                    help="the Kick track: an audio region, or a MIDI region playing ACE Reasonable Synth")
    ap.add_argument("--twice", action="store_true",
                    help="run the script a second time, the kick's send lowered in between")
    ap.add_argument("--error", choices=["no-feed", "missing-track"],
                    help="run the script where it must refuse: Kick Feed not installed, or a Bass track missing")
    ap.add_argument("--dialog", action="store_true",
                    help="run the script's editor path (stand-ins for the editor and its dialog) instead")
    ap.add_argument("--work")
    ap.add_argument("--min-gain-db", type=float, default=6.0)
    args = ap.parse_args()
    started = time.monotonic()
    try:
        ok = run_case(args)
    except Exception as e:  # one clear line, then the summary the test runner reads
        print(f"FAIL: {e}")
        ok = False
    print(f"case time {time.monotonic() - started:.0f} s")
    print(f"{1 if ok else 0} passed, {0 if ok else 1} failed")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
