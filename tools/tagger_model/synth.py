"""Deterministic labelled audio at 16 kHz: speech (espeak-ng), singing (a
formant voice of our own), rap (words on a beat grid over drums), music
(synthesised pieces) and negatives (noises and tones). Every generator takes
a numpy RandomState, so a seed fixes its output."""
import os
import subprocess
import tempfile
import wave

import numpy as np

RATE = 16000

WORDS = ("time people water world house night light river mountain music money paper story "
         "morning evening window garden city country family friend market station letter answer "
         "question number problem reason moment picture doctor teacher kitchen table bottle "
         "winter summer yellow purple silver golden quiet simple early later always never "
         "together tomorrow yesterday remember follow between under over above around").split()
VERBS = "is was will could should might has had makes takes gives finds tells shows keeps brings".split()


def resample(x, src, dst):
    """Band-limited resampling through the spectrum."""
    n = int(round(len(x) * dst / src))
    spec = np.fft.rfft(x)
    keep = min(len(spec), n // 2 + 1)
    out = np.zeros(n // 2 + 1, dtype=complex)
    out[:keep] = spec[:keep]
    return np.fft.irfft(out, n) * (n / len(x))


def read_wav(path):
    with wave.open(path, "rb") as w:
        rate, channels, width = w.getframerate(), w.getnchannels(), w.getsampwidth()
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2" if width == 2 else np.uint8)
    x = data.astype(np.float64)
    x = x / 32768.0 if width == 2 else (x - 128) / 128.0
    if channels > 1:
        x = x.reshape(-1, channels).mean(axis=1)
    return x if rate == RATE else resample(x, rate, RATE)


def espeak(text, voice, speed, pitch, gap=None):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "s.wav")
        cmd = ["espeak-ng", "-v", voice, "-s", str(speed), "-p", str(pitch), "-w", path]
        if gap is not None:
            cmd += ["-g", str(gap)]
        subprocess.run(cmd + [text], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return read_wav(path)


def sentence(rng):
    n = rng.randint(4, 10)
    words = [WORDS[rng.randint(len(WORDS))] for _ in range(n)]
    words.insert(rng.randint(1, n), VERBS[rng.randint(len(VERBS))])
    end = ".?!,"[rng.randint(4)]
    return " ".join(words) + end


def speech_bank_requests(rng, voices, seconds=30):
    """espeak-ng arguments for long speech per voice, to cut clips from."""
    return [(" ".join(sentence(rng) for _ in range(int(seconds / 2.5))), voice,
             rng.randint(120, 200), rng.randint(25, 80)) for voice in voices]


def word_bank_requests(rng, voices, count=40):
    """espeak-ng arguments for words with long gaps between them."""
    return [(" ".join(WORDS[rng.randint(len(WORDS))] for _ in range(count)), voice,
             rng.randint(170, 230), rng.randint(30, 70), 40) for voice in voices]


def split_words(x):
    """The words of speech with long gaps, cut at the gaps."""
    frame = 160
    energy = np.sqrt(np.convolve(x ** 2, np.ones(frame) / frame, mode="same"))
    loud = energy > 0.02 * energy.max()
    edges = np.flatnonzero(np.diff(loud.astype(int)))
    return [x[a:b] for a, b in zip(edges[::2], edges[1::2]) if b - a > 0.08 * RATE]


def cut(rng, x, n):
    """A window of n samples, the loudest of four tries (avoids silent gaps)."""
    if len(x) <= n:
        return np.pad(x, (0, n - len(x)))
    best, best_energy = None, -1.0
    for _ in range(4):
        start = rng.randint(0, len(x) - n)
        w = x[start:start + n]
        e = float(np.mean(w ** 2))
        if e > best_energy:
            best, best_energy = w, e
    return best


# --- noise and filters ---------------------------------------------------

def shaped_noise(rng, n, slope):
    """Noise with a power spectrum falling `slope` dB per octave."""
    spec = np.fft.rfft(rng.randn(n))
    f = np.maximum(np.fft.rfftfreq(n, 1 / RATE), 20.0)
    spec *= (f / 1000.0) ** (-slope / 6.02)
    x = np.fft.irfft(spec, n)
    return x / (np.std(x) + 1e-12)


def band(x, lo, hi):
    spec = np.fft.rfft(x)
    f = np.fft.rfftfreq(len(x), 1 / RATE)
    spec[(f < lo) | (f > hi)] = 0
    return np.fft.irfft(spec, len(x))


def room_noise(rng, n):
    x = shaped_noise(rng, n, rng.uniform(2, 6))
    hum = np.sin(2 * np.pi * rng.choice([50, 60]) * np.arange(n) / RATE)
    return x + rng.uniform(0, 0.5) * hum


# --- instruments ---------------------------------------------------------

def midi_hz(m):
    return 440.0 * 2 ** ((m - 69) / 12.0)


def envelope(n, attack, decay, sustain, release):
    t = np.arange(n) / RATE
    a = np.minimum(t / max(attack, 1e-3), 1.0)
    d = sustain + (1 - sustain) * np.exp(-np.maximum(t - attack, 0) / max(decay, 1e-3))
    r = np.minimum((n / RATE - t) / max(release, 1e-3), 1.0)
    return a * d * np.clip(r, 0, 1)


def harmonic_tone(f0, n, rolloff, decay_per_harmonic=0.0, detune=0.0, rng=None):
    t = np.arange(n) / RATE
    out = np.zeros(n)
    k_max = min(int(7500 / f0), 24)
    for k in range(1, max(k_max, 1) + 1):
        amp = k ** (-rolloff)
        phase = rng.uniform(0, 2 * np.pi) if rng is not None else 0.0
        partial = np.sin(2 * np.pi * f0 * k * (1 + detune * (k % 3 - 1)) * t + phase)
        if decay_per_harmonic:
            partial *= np.exp(-t * decay_per_harmonic * k)
        out += amp * partial
    return out


def instrument_note(rng, kind, f0, n):
    if kind == "pad":
        x = harmonic_tone(f0, n, 1.0, detune=0.002, rng=rng) + harmonic_tone(f0 * 1.003, n, 1.2, rng=rng)
        return x * envelope(n, 0.15, 0.5, 0.8, 0.2)
    if kind == "pluck":
        return harmonic_tone(f0, n, 1.3, decay_per_harmonic=1.5, rng=rng) * envelope(n, 0.003, 0.3, 0.0, 0.05)
    if kind == "organ":
        t = np.arange(n) / RATE
        x = sum(a * np.sin(2 * np.pi * f0 * k * t) for k, a in ((1, 1), (2, 0.6), (3, 0.4), (4, 0.3), (6, 0.2)))
        return x * envelope(n, 0.01, 1.0, 0.9, 0.03)
    if kind == "brass":
        x = harmonic_tone(f0, n, 0.8, rng=rng)
        return x * envelope(n, 0.06, 0.3, 0.7, 0.08)
    if kind == "bell":
        t = np.arange(n) / RATE
        x = sum(a * np.sin(2 * np.pi * f0 * r * t) * np.exp(-t * d)
                for r, a, d in ((1, 1, 2), (2.76, 0.5, 3), (5.4, 0.3, 5), (8.93, 0.2, 7)))
        return x * envelope(n, 0.002, 2.0, 0.0, 0.05)
    raise ValueError(kind)


def kick(n):
    t = np.arange(n) / RATE
    f = 50 + 110 * np.exp(-t * 30)
    return np.sin(2 * np.pi * np.cumsum(f) / RATE) * np.exp(-t * 9)


def snare(rng, n):
    t = np.arange(n) / RATE
    return (band(rng.randn(n), 1500, 7000) * 0.6 + np.sin(2 * np.pi * 185 * t)) * np.exp(-t * 22)


def hat(rng, n):
    t = np.arange(n) / RATE
    return band(rng.randn(n), 6000, 7900) * np.exp(-t * 60)


def place(out, x, at):
    end = min(len(out), at + len(x))
    if at < end:
        out[at:end] += x[:end - at]


def drum_loop(rng, n, bpm, style=None):
    out = np.zeros(n)
    beat = 60.0 / bpm
    style = rng.randint(3) if style is None else style
    step = beat / 2
    hit = int(0.25 * RATE)
    for i in range(int(n / RATE / step) + 1):
        at = int(i * step * RATE)
        if style == 0:  # four on the floor
            if i % 2 == 0:
                place(out, kick(hit), at)
            if i % 4 == 2:
                place(out, 0.8 * snare(rng, hit), at)
        else:  # back beat
            if i % 8 in (0, 3 if style == 1 else 5):
                place(out, kick(hit), at)
            if i % 4 == 2:
                place(out, 0.9 * snare(rng, hit), at)
        place(out, 0.3 * hat(rng, hit // 2), at)
    return out


SCALES = {"major": [0, 2, 4, 5, 7, 9, 11], "minor": [0, 2, 3, 5, 7, 8, 10]}
PROGRESSIONS = [[0, 4, 5, 3], [0, 5, 3, 4], [0, 3, 4, 4], [5, 3, 0, 4], [0, 0, 3, 4], [1, 4, 0, 0]]


def chord(scale, root, degree):
    return [root + scale[(degree + k) % 7] + 12 * ((degree + k) // 7) for k in (0, 2, 4)]


def music(rng, n, bpm=None, with_drums=None):
    """An instrumental piece: chords, a bass line, a melody or arpeggio, drums."""
    bpm = bpm or rng.uniform(70, 160)
    beat = 60.0 / bpm
    scale = SCALES[rng.choice(list(SCALES))]
    root = 48 + rng.randint(12)
    progression = PROGRESSIONS[rng.randint(len(PROGRESSIONS))]
    kinds = ["pad", "pluck", "organ", "brass", "bell"]
    chord_kind = kinds[rng.randint(len(kinds))]
    lead_kind = kinds[rng.randint(len(kinds))]
    out = np.zeros(n)
    bar = 4 * beat
    for b in range(int(n / RATE / bar) + 1):
        degree = progression[b % len(progression)]
        notes = chord(scale, root, degree)
        length = int(bar * RATE)
        if rng.rand() < 0.5:  # held chord
            for m in notes:
                place(out, 0.25 * instrument_note(rng, chord_kind, midi_hz(m), length), int(b * bar * RATE))
        else:  # arpeggio in eighths
            for i in range(8):
                m = notes[i % 3] + 12 * (i // 3 % 2)
                place(out, 0.3 * instrument_note(rng, chord_kind, midi_hz(m), int(beat / 2 * RATE * 1.5)),
                      int((b * bar + i * beat / 2) * RATE))
        for i in range(4):  # bass on the beats
            m = notes[0] - 12 + (7 if i == 2 and rng.rand() < 0.5 else 0)
            place(out, 0.5 * instrument_note(rng, "pluck", midi_hz(m), int(beat * RATE)),
                  int((b * bar + i * beat) * RATE))
        if rng.rand() < 0.7:  # melody
            t = 0.0
            while t < bar:
                d = beat * rng.choice([0.5, 1, 1, 2])
                m = root + 12 + scale[rng.randint(7)]
                place(out, 0.3 * instrument_note(rng, lead_kind, midi_hz(m), int(d * RATE)),
                      int((b * bar + t) * RATE))
                t += d
    if with_drums if with_drums is not None else rng.rand() < 0.7:
        out += rng.uniform(0.3, 0.8) * drum_loop(rng, n, bpm)
    return out


# --- voices --------------------------------------------------------------

VOWELS = {  # formant frequencies and bandwidths (Hz)
    "a": ((800, 80), (1150, 90), (2900, 120)),
    "e": ((400, 70), (1700, 80), (2600, 100)),
    "i": ((300, 50), (2300, 100), (3000, 120)),
    "o": ((450, 70), (800, 80), (2830, 100)),
    "u": ((325, 50), (700, 60), (2530, 100)),
}


def formant_gain(f, vowel):
    g = np.ones_like(f)
    for fc, bw in VOWELS[vowel]:
        g *= 1.0 / np.sqrt((1 - (f / fc) ** 2) ** 2 + (f * bw / fc ** 2) ** 2)
    return g


def sung_line(rng, n, female):
    """A melodic line of sung syllables: notes of a scale with glides and
    vibrato, vowels shaped by formants, consonant noise at syllable starts."""
    scale = SCALES[rng.choice(list(SCALES))]
    root = (57 if female else 45) + rng.randint(7)
    f0 = np.zeros(n)
    vowel_at = []
    onsets = []
    t = 0
    while t < n:
        d = int(RATE * rng.uniform(0.25, 0.8))
        m = root + scale[rng.randint(7)] + 12 * rng.randint(2)
        f0[t:t + d] = midi_hz(m)
        vowel_at.append((t, min(n, t + d), "aeiou"[rng.randint(5)]))
        onsets.append(t)
        t += d
    glide = np.exp(-np.arange(400) / 80.0)
    f0 = np.convolve(f0, glide / glide.sum(), mode="same")
    f0 = np.maximum(f0, 60)
    vib = 1 + 0.025 * np.sin(2 * np.pi * rng.uniform(4.5, 6.5) * np.arange(n) / RATE)
    f0 = f0 * vib
    phase = 2 * np.pi * np.cumsum(f0) / RATE
    out = np.zeros(n)
    for a, b, vowel in vowel_at:
        seg = np.zeros(n)
        k_max = min(int(7000 / f0[a:b].min()), 40)
        for k in range(1, k_max + 1):
            fk = f0[a:b] * k
            seg[a:b] += k ** -1.0 * formant_gain(fk, vowel) * np.sin(k * phase[a:b])
        env = np.ones(b - a)
        ramp = min(400, (b - a) // 3)
        env[:ramp] = np.linspace(0, 1, ramp)
        env[-ramp:] = np.linspace(1, 0.2, ramp)
        out[a:b] += seg[a:b] * env / 30.0
    for a in onsets:
        if rng.rand() < 0.6:
            burst = band(rng.randn(int(0.05 * RATE)), 2000, 7000) * np.exp(-np.arange(int(0.05 * RATE)) / 200.0)
            place(out, 0.05 * burst * np.std(out), a)
    return out


def singing(rng, n):
    voice = sung_line(rng, n, rng.rand() < 0.5)
    voice /= np.std(voice) + 1e-12
    accompanied = rng.rand() < 0.6
    if accompanied:
        backing = music(rng, n, with_drums=rng.rand() < 0.5)
        voice = voice + rng.uniform(0.3, 0.7) * backing / (np.std(backing) + 1e-12)
    return voice, accompanied


def rap(rng, n, words, bpm=None):
    """Words on an eighth- or sixteenth-note grid over a drum loop."""
    bpm = bpm or rng.uniform(80, 105)
    step = 60.0 / bpm / (2 if rng.rand() < 0.6 else 4) * (2 if bpm < 90 else 1)
    voice = np.zeros(n)
    t = rng.uniform(0, step)
    while t * RATE < n:
        w = words[rng.randint(len(words))]
        slots = 1 + rng.randint(2)
        length = min(len(w), int(slots * step * RATE))
        seg = w[:length].copy()
        fade = min(200, length // 4)
        if fade:
            seg[-fade:] *= np.linspace(1, 0, fade)
        place(voice, seg / (np.std(seg) + 1e-12), int(t * RATE))
        t += slots * step
        if rng.rand() < 0.1:
            t += step
    beat = drum_loop(rng, n, bpm, style=1 + rng.randint(2))
    if rng.rand() < 0.5:
        beat += 0.5 * band(music(rng, n, bpm=bpm, with_drums=False), 30, 400)
    return voice + rng.uniform(0.3, 0.6) * beat / (np.std(beat) + 1e-12)


def negative(rng, n):
    kind = rng.randint(7)
    t = np.arange(n) / RATE
    if kind == 0:
        return shaped_noise(rng, n, rng.uniform(0, 6))
    if kind == 1:  # wind
        gust = np.convolve(rng.randn(n), np.ones(4000) / 4000, mode="same")
        return shaped_noise(rng, n, 4) * (1 + 3 * np.abs(gust) / (np.abs(gust).max() + 1e-9))
    if kind == 2:  # rain
        x = np.zeros(n)
        for at in rng.randint(0, n, size=rng.randint(200, 2000)):
            place(x, rng.uniform(0.2, 1) * band(rng.randn(200), 1000, 7000) * np.exp(-np.arange(200) / 30), at)
        return x + 0.2 * shaped_noise(rng, n, 3)
    if kind == 3:  # steady tone or hum
        f = rng.uniform(80, 4000)
        return np.sin(2 * np.pi * f * t) + 0.01 * rng.randn(n)
    if kind == 4:  # beeps
        f = rng.uniform(400, 3000)
        period = rng.uniform(0.2, 1.2)
        gate = (t % period) < period * rng.uniform(0.2, 0.6)
        return np.sin(2 * np.pi * f * t) * gate + 0.01 * rng.randn(n)
    if kind == 5:  # machine: engine harmonics with noise
        f = rng.uniform(30, 120)
        return sum(np.sin(2 * np.pi * f * k * t + k) / k for k in range(1, 12)) + 0.5 * shaped_noise(rng, n, 3)
    # sweep
    f = np.exp(np.linspace(np.log(rng.uniform(100, 500)), np.log(rng.uniform(1000, 6000)), n))
    return np.sin(2 * np.pi * np.cumsum(f) / RATE)


def room(rng, x):
    """A recording's colour: reverberation, a spectral tilt and some noise,
    each by chance."""
    n = len(x)
    if rng.rand() < 0.6:
        t = np.arange(int(0.8 * RATE)) / RATE
        ir = rng.randn(len(t)) * np.exp(-t / rng.uniform(0.05, 0.4))
        ir[0] = 0
        wet = np.fft.irfft(np.fft.rfft(x, 2 * n) * np.fft.rfft(ir, 2 * n), 2 * n)[:n]
        x = x / (np.std(x) + 1e-12) + rng.uniform(0.1, 0.6) * wet / (np.std(wet) + 1e-12)
    if rng.rand() < 0.7:
        spec = np.fft.rfft(x)
        f = np.maximum(np.fft.rfftfreq(n, 1 / RATE), 50.0)
        spec *= (f / 1000.0) ** (rng.uniform(-6, 6) / 20.0)
        x = np.fft.irfft(spec, n)
    if rng.rand() < 0.3:
        x = x / (np.std(x) + 1e-12) + 10 ** (-rng.uniform(25, 45) / 20) * shaped_noise(rng, n, rng.uniform(0, 6))
    return x


def at_level(rng, x, lo=-45.0, hi=-4.0):
    """Scaled to an RMS level in dBFS drawn from [lo, hi], clipped to ±1."""
    rms = np.sqrt(np.mean(x ** 2)) + 1e-12
    return np.clip(x * 10 ** (rng.uniform(lo, hi) / 20) / rms, -1, 1).astype(np.float32)
