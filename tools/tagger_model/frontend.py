"""The tagger's log-mel front end in numpy, with the constants of
src/audio/tagger/log_mel.cpp (a unit test compares the two on one clip)."""
import numpy as np

RATE = 16000
BANDS = 64
FRAME = 512
HOP = 160
BINS = FRAME // 2 + 1
TOP_MEL = 2840.0232  # mel(8000 Hz), HTK scale


def mel_to_hz(mel):
    return 700.0 * (10.0 ** (mel / 2595.0) - 1.0)


def mel_weights():
    edges = mel_to_hz(np.arange(BANDS + 2) * TOP_MEL / (BANDS + 1))
    hz = RATE / FRAME * np.arange(BINS)
    w = np.zeros((BANDS, BINS), dtype=np.float32)
    for i in range(BANDS):
        lower, centre, upper = edges[i], edges[i + 1], edges[i + 2]
        tri = np.minimum((hz - lower) / (centre - lower), (upper - hz) / (upper - centre))
        w[i] = np.where(tri > 0, tri, 0).astype(np.float32)
    return w


WEIGHTS = mel_weights()
WINDOW = (0.5 - 0.5 * np.cos(2 * np.pi * np.arange(FRAME) / FRAME)).astype(np.float32)


def log_mel(x):
    """[64, T] float32 features of 16 kHz mono samples, T = len(x) // 160 + 1."""
    x = np.asarray(x, dtype=np.float32)
    n = len(x)
    frames = n // HOP + 1
    pos = np.arange(frames)[:, None] * HOP - FRAME // 2 + np.arange(FRAME)[None, :]
    pos = np.where(pos < 0, -pos, pos)
    pos = np.where(pos > n - 1, 2 * (n - 1) - pos, pos)
    pos = np.clip(pos, 0, n - 1)
    spec = np.fft.rfft(x[pos] * WINDOW, axis=1)
    power = (spec.real ** 2 + spec.imag ** 2).astype(np.float32).astype(np.float64)
    energy = power @ WEIGHTS.astype(np.float64).T
    values = (10.0 * np.log10(np.maximum(energy, 1e-10))).astype(np.float32)
    empty = WEIGHTS.sum(axis=1) == 0
    values[:, empty] = -100.0
    values = np.maximum(values, values.max() - 120.0)
    return values.T.copy()
