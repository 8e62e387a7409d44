"""The baseline of the alignment fit: the same points fitted with the same
ring model by scipy.optimize.least_squares (Levenberg-Marquardt of MINPACK,
derivatives by forward differences), started from the values Kestrel's
iterations started from.

    /usr/bin/python3 scipy_alignment.py POINTS.npy

POINTS.npy and POINTS.npy.json are written by
`kestrel-cli fit-alignment ... --points POINTS.npy`. Prints one line:
"scipy cpu S s, N evaluations, chi-square C (Kestrel K); the fitted values
at most D standard deviations from Kestrel's (parameter P)". Exit status 3 when numpy or scipy are
missing (the caller skips the baseline).
"""
import json
import sys
import time

try:
    import numpy as np
    from scipy.optimize import least_squares
except ImportError as missing:  # the baseline is skipped
    print(f"skipped: {missing}")
    sys.exit(3)


def main(path):
    with open(path + ".json") as f:
        setup = json.load(f)
    table = np.load(path)
    x, y, angle, house, det, obs, weight = (table[:, k] for k in range(7))
    det = det.astype(int)
    base = 7 * det
    root_w = np.sqrt(weight)
    start = np.array(setup["parameters"], dtype=float)
    fitted = np.array(setup["fitted"], dtype=int)
    links = setup["links"]
    positions = np.array([d if d is not None else -1.0 for d in setup["positions"]])
    tth_min, tth_max = setup["tthMin"], setup["tthMax"]
    deg = np.pi / 180.0

    def parameters(free):
        p = start.copy()
        p[fitted] = free
        for i, k in links:
            p[i] = p[k]
        return p

    def model(p):
        m = (x - p[2]) * p[4] * p[12 + base]
        u = np.sqrt(p[1] ** 2 + m * m)
        t = (angle + (house + p[7 + base]) * p[8 + base]) * deg
        with np.errstate(invalid="ignore", divide="ignore"):
            v = np.arcsin(m / p[1]) + t
            vd = v / deg
            c = (y - p[3] - p[11 + base]) * p[5] * p[13 + base]
            b = np.sin(v) * u
            tt = np.arctan(np.sqrt(c * c + b * b) / (np.cos(v) * u))
            tt = np.where(tt < 0, tt + np.pi, tt)
            h = np.arctan(c / b)
            sh, ch = np.sin(h), np.cos(h)
            total = np.zeros_like(x)
            for j, spacing in enumerate(positions):
                intensity = p[44 + 3 * j]
                if not (spacing > 0 and intensity > 0):
                    continue
                s = p[6] / spacing * 0.5
                if not s < 1:
                    continue
                T = abs(2 * np.arcsin(s))
                w = np.sqrt((sh * p[43 + 3 * j] * deg) ** 2 + (ch * p[42 + 3 * j] * deg) ** 2)
                z = (tt - T) / w
                total += intensity * np.exp(-0.5 * z * z)
            value = total * p[9 + base] + p[10 + base]
        bad = np.isnan(vd) | (vd < tth_min) | (vd > tth_max) | ~np.isfinite(value)
        return np.where(bad, np.nan, value)

    def residuals(free):
        f = model(parameters(free))
        r = root_w * (obs - f)
        return np.where(np.isfinite(r), r, 0.0)

    began = time.process_time()
    result = least_squares(residuals, start[fitted], method="lm", x_scale="jac")
    cpu = time.process_time() - began
    chi = float(np.sum(result.fun ** 2)) + setup["chiSquareOffset"]
    kestrel = np.array(setup["kestrel"]["values"], dtype=float)
    sigma = np.array([s if s is not None else np.nan for s in setup["kestrel"]["deviations"]], dtype=float)
    ours = parameters(result.x)
    # The difference of each fitted value in standard deviations of Kestrel's.
    apart = np.abs(ours[fitted] - kestrel[fitted]) / sigma[fitted]
    worst = int(fitted[np.nanargmax(apart)]) if np.any(np.isfinite(apart)) else 0
    print(f"scipy cpu {cpu:.2f} s, {result.nfev} evaluations, chi-square {chi:.10g} "
          f"(Kestrel {setup['kestrel']['chiSquare']:.10g}); the {len(fitted)} fitted values at most "
          f"{np.nanmax(apart):.2g} standard deviations from Kestrel's (parameter {worst})")

if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    main(sys.argv[1])
