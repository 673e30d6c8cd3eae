"""Prints the benchmark table from Google Benchmark JSON files: our figure beside the peer library's
from the same run, their ratio and the goal.

Usage: bench_table.py RESULT.json...

The programs run with interleaved repetitions, so repetition i of every benchmark of a program falls
in the same round; a row's speed ratio is taken per round (peer CPU time / our CPU time) and the
median over the rounds is reported. Every spread is half the interquartile range over the rounds,
relative to the median. Benchmarks that no row names are listed after the table with their own
figures, so a new program shows up before it has rows. Exits 1 when a goal is not met or a
benchmark of a row failed or is missing beside its partner.
"""

import json
import statistics
import sys

# One row per comparison or requirement: (title, our benchmark, peer benchmark or None, goal).
# A goal is ("speed", x): our speed at least x times the peer's (0.5 = at most 2x slower), or
# ("time_over_peer", x): our median time at most x seconds above the peer's (the peer being the same
# measurement in another configuration), or ("at_most", x): our median value (bench/startup.sh's
# measurements with a unit) at most x, or (counter, x): the median of that user counter at least x
# (e.g. "real_time_factor", seconds of signal per second of CPU; "real_time_share", the replay's
# bytes over those its clock asks for).
ROWS = [
    ("fft_faster 256 vs FFTW", "fft/fft_faster/256", "fft/fftw/256", None),
    ("fft_faster 512 vs FFTW", "fft/fft_faster/512", "fft/fftw/512", None),
    ("fft_faster 8192 vs FFTW", "fft/fft_faster/8192", "fft/fftw/8192", ("speed", 0.5)),
    ("fft_faster 65536 vs FFTW", "fft/fft_faster/65536", "fft/fftw/65536", ("speed", 0.5)),
    ("cascade 2.88M->48k vs liquid firdecim", "fir/cascade_2880k/fir_filter_complex",
     "fir/cascade_2880k/liquid_firdecim_crcf", ("speed", 3.0)),
    ("FIR 441 taps 48k vs liquid firfilt", "fir/fir441_48k/fir_filter_complex",
     "fir/fir441_48k/liquid_firfilt_crcf", ("speed", 4.0)),
] + [
    # The sound callback's whole chain, 2048 frames per call; the goals hold at the highest rate.
    # FM200 is broadcast FM in stereo with de-emphasis.
    (f"radio_demodulate {mode} {rate / 1e6:g}M", f"demod/radio_demodulate/{mode}/{rate}", None,
     ("real_time_factor", 25 if mode == "FM200" else 40) if rate == 3072000 else None)
    for rate in (2880000, 3072000)
    for mode in ("USB", "LSB", "AM", "FM12", "FM25", "FM200")
] + [
    # The RDS decoder on the broadcast FM multiplex, in the sound callback's 192 kHz blocks.
    ("rds_process 192k multiplex", "rds/rds_process", None, ("real_time_factor", 50)),
    # The broadcast FM audio path alone (pilot loop, de-emphasis, blend, ÷4 filters of both channels).
    ("broadcast FM stereo decoder + de-emphasis", "demod/fm_stereo_decode/stereo", None, None),
    ("broadcast FM decoder, stereo off", "demod/fm_stereo_decode/mono", None, None),
    ("radio thread ingest + main rows, defaults", "radio_ingest", None, ("real_time_factor", 20)),
    # The replay's pace on a busy machine: bytes taken in over the bytes the clock asks for.
    ("replay 3.072M, busy machine, share of real time", "replay_real_time/3072000/iterations:1/real_time", None,
     ("real_time_share", 0.99)),
    # A wheel notch redraws the whole main waterfall image: at most 20 times a plain copy of an image
    # of that size (4-byte pixels) in the same run.
    ("main texture 1920x1080, zoom notch vs image copy", "main_texture_rebuild", "image_copy", ("speed", 1 / 20)),
    # A colour offset change recolours the whole image, part of every rebuild: the same goal.
    ("main texture 1920x1080, colour offset change vs image copy", "main_texture_recolor", "image_copy",
     ("speed", 1 / 20)),
    ("main texture 1920x1080, one new row", "main_texture_new_row", None, None),
    # bench/frame_times.sh: the real program's frame work time at 1920 x 1080, idle and while the
    # wheel turns through every zoom step at 20 notches a second; goal: the zooming 99th percentile
    # at most twice the idle one (p99_headroom = 2 x idle / zooming, at least 1).
    ("frame work time idle, median", "frames/idle/median", None, None),
    ("frame work time idle, 99th percentile", "frames/idle/p99", None, None),
    ("frame work time idle, worst", "frames/idle/worst", None, None),
    ("frame work time zooming, median", "frames/zooming/median", None, None),
    ("frame work time zooming, 99th percentile", "frames/zooming/p99", None, None),
    ("frame work time zooming, worst", "frames/zooming/worst", None, None),
    ("frame work time zooming p99 / idle p99", "frames/zooming_p99_vs_idle", None, ("p99_headroom", 1)),
    # bench/startup.sh: wall time from exec to the first frame, and VmHWM before closing. The first
    # frame must not wait for anything the history's length sizes: the defaults (3 minutes) and 10
    # minutes each within 50 ms of a 2-second history, measured in the same rounds.
    ("start-up to first frame, defaults", "startup/first_frame", None, None),
    ("start-up to first frame, 2 s history", "startup/first_frame_2s", None, None),
    ("start-up, defaults vs 2 s history", "startup/first_frame", "startup/first_frame_2s", ("time_over_peer", 0.05)),
    ("start-up, 10 min vs 2 s history", "startup/first_frame_10min", "startup/first_frame_2s",
     ("time_over_peer", 0.05)),
    ("peak resident memory, defaults", "startup/peak_resident", None, None),
    # VmRSS less the ring's size once a 2-second ring is wholly written: everything but the history,
    # the mapped libraries' code included (with a software OpenGL renderer, 60-70 MiB of it).
    ("resident memory beyond the ring", "startup/beyond_ring", None, None),
    # The same for anonymous and shared memory (RssAnon + RssShmem): what the program and its
    # libraries allocated, without the mapped files' pages, which no change of the program makes
    # smaller and which the kernel can drop and reread.
    ("anonymous + shared memory beyond the ring", "startup/private_beyond_ring", None, ("at_most", 100)),
]


def load(paths):
    """Returns {benchmark name: {"reps": {repetition index: run}, "error": message or None}}."""
    runs = {}
    for path in paths:
        with open(path) as f:
            for run in json.load(f)["benchmarks"]:
                entry = runs.setdefault(run.get("run_name", run["name"]), {"reps": {}, "error": None})
                if run.get("error_occurred"):
                    entry["error"] = run.get("error_message", "error")
                elif run.get("run_type") == "iteration":
                    entry["reps"][run.get("repetition_index", 0)] = run
    return runs


def quartile_spread(values):
    """Half the interquartile range relative to the median, in percent."""
    if len(values) < 4:
        return 0.0
    q1, _, q3 = statistics.quantiles(values, n=4)
    return 50.0 * (q3 - q1) / statistics.median(values)


def rate(value):
    for unit, scale in (("G", 1e9), ("M", 1e6), ("k", 1e3)):
        if value >= scale:
            return f"{value / scale:.3g}{unit}/s"
    return f"{value:.3g}/s"


# Fields of a Google Benchmark run that are not user counters.
RUN_FIELDS = {"family_index", "per_family_instance_index", "repetitions", "repetition_index", "threads",
              "iterations", "real_time", "cpu_time", "items_per_second", "bytes_per_second", "value"}


def figure(reps):
    """Text for one benchmark (median items per second or time, spread, real-time factor) and the
    medians of its user counters."""
    runs = list(reps.values())
    counters = {key: statistics.median(run[key] for run in runs) for key, value in runs[0].items()
                if key not in RUN_FIELDS and isinstance(value, (int, float)) and not isinstance(value, bool)}
    if "value" in runs[0]:  # a measurement of another kind than time, with its unit (bench/startup.sh)
        values = [run["value"] for run in runs]
        text = f"{statistics.median(values):.4g} {runs[0]['unit']} ±{quartile_spread(values):.0f}%"
    elif "items_per_second" in runs[0]:
        items = [run["items_per_second"] for run in runs]
        text = f"{rate(statistics.median(items))} ±{quartile_spread(items):.0f}%"
    else:
        times = [run["cpu_time"] for run in runs]
        text = f"{statistics.median(times):.4g} {runs[0]['time_unit']} ±{quartile_spread(times):.0f}%"
    if "real_time_factor" in counters:
        text += f" ({counters['real_time_factor']:.0f}x RT)"
    if "real_time_share" in counters:
        text += f" ({counters['real_time_share']:.3f} of real time)"
    return text, counters


def speed_ratios(ours, peer):
    """Per-round peer time / our time."""
    return [peer[i]["cpu_time"] / ours[i]["cpu_time"] for i in ours if i in peer]


def figure_time(reps):
    """Median CPU time per iteration."""
    return statistics.median(run["cpu_time"] for run in reps.values())


def describe_speed(ratio):
    return f"{ratio:.2f}x faster" if ratio >= 1 else f"{1 / ratio:.2f}x slower"


def problem(runs, name):
    """Why a benchmark has no figures, or None when it has."""
    if name not in runs:
        return f"{name}: not run"
    if runs[name]["error"] or not runs[name]["reps"]:
        return f"{name}: {runs[name]['error'] or 'no repetitions'}"
    return None


def row(runs, title, ours_name, peer_name, goal):
    """The cells of one row: title, ours, peer, comparison, goal, status."""
    goal_text = ""
    if goal:
        kind, value = goal
        goal_text = {"speed": f">= {value:g} ({describe_speed(value)})",
                     "time_over_peer": f"at most {value * 1000:g} ms above the peer",
                     "at_most": f"<= {value:g}"}.get(kind, f"{kind} >= {value:g}")
    names = [n for n in (ours_name, peer_name) if n]
    if not any(n in runs for n in names):  # left out by a name filter
        return (title, "", "", "", goal_text, "not run")
    problems = [p for p in (problem(runs, n) for n in names) if p]
    if problems:
        return (title, "", "", "; ".join(problems), goal_text, "FAIL")
    ours = runs[ours_name]["reps"]
    ours_text, counters = figure(ours)
    peer_text, compared, measured = "", "", None
    if peer_name and goal and goal[0] == "time_over_peer":
        peer = runs[peer_name]["reps"]
        peer_text = figure(peer)[0]
        # Per round, so that a slow moment of the machine counts on both sides.
        differences = [ours[i]["real_time"] - peer[i]["real_time"] for i in ours if i in peer]
        measured = statistics.median(differences)
        compared = f"{measured * 1000:+.0f} ms"
    elif peer_name:
        peer = runs[peer_name]["reps"]
        peer_text = figure(peer)[0]
        ratios = speed_ratios(ours, peer) or [figure_time(peer) / figure_time(ours)]
        measured = statistics.median(ratios)
        compared = f"{measured:.2f} = {describe_speed(measured)} ±{quartile_spread(ratios):.0f}%"
    status = ""
    if goal:
        kind, value = goal
        if kind == "time_over_peer":
            met = measured is not None and measured <= value
        elif kind == "at_most":
            measured = statistics.median(run["value"] for run in ours.values())
            met = measured <= value
        else:
            if kind != "speed":
                measured = counters.get(kind)
            met = measured is not None and measured >= value
        status = "met" if met else "NOT MET"
    return (title, ours_text, peer_text, compared, goal_text, status)


def main(paths):
    runs = load(paths)
    header = ("benchmark", "ours (median, spread)", "peer (median, spread)", "ours vs peer (median, spread)",
              "goal", "")
    table = [header]
    named = set()
    for title, ours_name, peer_name, goal in ROWS:
        named.update(n for n in (ours_name, peer_name) if n)
        table.append(row(runs, title, ours_name, peer_name, goal))
    for name in sorted(set(runs) - named):
        table.append(row(runs, name, name, None, None))
    widths = [max(len(cells[i]) for cells in table) for i in range(len(header))]
    for n, cells in enumerate(table):
        print("  ".join(cell.ljust(width) for cell, width in zip(cells, widths)).rstrip())
        if n == 0:
            print("  ".join("-" * width for width in widths))
    return 1 if any(cells[5] in ("NOT MET", "FAIL") for cells in table[1:]) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
