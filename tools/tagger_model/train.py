#!/usr/bin/python3
"""Trains the content tagger's model from generated audio and writes it as
ONNX (input "feats" [1, 64, T] log-mel values, output "prob" [1, 527] in the
AudioSet class order; speech at 0, 4 and 5, singing 27, rap 36, music 137,
every other class a constant 0.001). Deterministic: fixed seeds, so running
it again writes the same model.

    tools/tagger_model/train.py OUT_DIR [FIXTURE_DIR]
    tools/tagger_model/train.py --fixtures MODEL FIXTURE_DIR

writes OUT_DIR/content_tagger.onnx and OUT_DIR/evaluation.json, and the test
fixtures (a few real clips, their expected scores, a front-end reference);
the second form writes only the fixtures, for an already trained MODEL.
Needs Debian's python3-numpy, python3-onnx, espeak-ng and sox; the real
recordings for evaluation come from the alsa-utils and neverball-data
packages."""
import glob
import json
import os
import subprocess
import sys
import tempfile
import wave
from multiprocessing import Pool

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

import frontend
import synth

CLASSES = ["speech", "music", "singing", "rap"]
RATE = synth.RATE
TRAIN_VOICES = ["en-us+m3", "en+f2", "en-gb+f4", "en-gb-scotland+m1", "de+m2", "fr+f1",
                "es+m4", "it+f5", "nl+m6", "pt+f3", "pl+m1", "en-us+f5"]
HELD_OUT_VOICES = ["en-029+f4", "en-gb-x-rp+m7", "sv+f2", "ru+m5"]

SPEECH_BANK = []
WORD_BANK = []


def clip(kind, seed):
    """One labelled clip: (samples, labels in CLASSES order)."""
    rng = np.random.RandomState(seed)
    n = rng.randint(32000, 64001)
    labels = np.zeros(4, dtype=np.float32)
    if kind == "speech":
        x = synth.cut(rng, SPEECH_BANK[rng.randint(len(SPEECH_BANK))], n)
        labels[0] = 1
    elif kind == "narration":
        x = synth.cut(rng, SPEECH_BANK[rng.randint(len(SPEECH_BANK))], n)
        x = x / (np.std(x) + 1e-12) + 10 ** (-rng.uniform(6, 20) / 20) * synth.room_noise(rng, n)
        labels[0] = 1
    elif kind == "music":
        x = synth.music(rng, n)
        labels[1] = 1
    elif kind == "singing":
        x, accompanied = synth.singing(rng, n)
        labels[2] = 1
        labels[1] = 1 if accompanied else 0
    elif kind == "rap":
        x = synth.rap(rng, n, WORD_BANK)
        labels[3] = labels[1] = 1
    else:
        x = synth.negative(rng, n)
    return synth.at_level(rng, synth.room(rng, x)), labels


def fill_banks(rng, speech_voices, word_voices):
    """Speech to cut clips from and single words, made in parallel; the pool
    starts after, so its workers see them."""
    speech = synth.speech_bank_requests(rng, speech_voices)
    words = synth.word_bank_requests(rng, word_voices)
    with Pool(4) as pool:
        SPEECH_BANK[:] = pool.starmap(synth.espeak, speech)
        WORD_BANK[:] = [w for x in pool.starmap(synth.espeak, words) for w in synth.split_words(x)]


def features(f):
    """Clip features from log-mel values [64, T], independent of the level;
    the ONNX graph repeats this."""
    m = f.mean(axis=1)
    g = m.mean()
    sd = np.sqrt(((f - m[:, None]) ** 2).mean(axis=1) + 1e-6)
    flux = np.abs(np.diff(f, axis=1)).mean(axis=1)
    e = f.mean(axis=0)
    esd = np.sqrt(((e - e.mean()) ** 2).mean() + 1e-6)
    eflux = np.abs(np.diff(e)).mean()
    low = (1 / (1 + np.exp(-(((e.max() - 25) - e) / 2)))).mean()
    return np.concatenate([m - g, sd, flux, [esd, eflux, low]]).astype(np.float32)


def job(args):
    kind, seed = args
    x, labels = clip(kind, seed)
    return features(frontend.log_mel(x)), labels


def dataset(plan, base_seed, pool):
    jobs = [(kind, base_seed + 1000 * k + i) for k, (kind, count) in enumerate(plan) for i in range(count)]
    out = pool.map(job, jobs, chunksize=8)
    return np.stack([f for f, _ in out]), np.stack([l for _, l in out]), [k for k, _ in jobs]


# --- model ---------------------------------------------------------------

def sigmoid(z):
    return 1 / (1 + np.exp(-z))


def forward(params, z):
    w1, b1, w2, b2 = params
    h = np.maximum(z @ w1 + b1, 0)
    return h, sigmoid(h @ w2 + b2)


def train(x, y, hidden=16, epochs=800, seed=7):
    rng = np.random.RandomState(seed)
    mu, sigma = x.mean(axis=0), x.std(axis=0) + 1e-3
    z = (x - mu) / sigma
    params = [rng.randn(z.shape[1], hidden) * np.sqrt(2 / z.shape[1]), np.zeros(hidden),
              rng.randn(hidden, 4) * np.sqrt(1 / hidden), np.zeros(4)]
    moments = [[np.zeros_like(p), np.zeros_like(p)] for p in params]
    lr, decay = 3e-3, 3e-3
    for step in range(1, epochs + 1):
        h, p = forward(params, z)
        dlogit = (p - y) / len(z)
        grads = [None] * 4
        grads[2] = h.T @ dlogit + decay * params[2]
        grads[3] = dlogit.sum(axis=0)
        dh = (dlogit @ params[2].T) * (h > 0)
        grads[0] = z.T @ dh + decay * params[0]
        grads[1] = dh.sum(axis=0)
        for i, (p_, g) in enumerate(zip(params, grads)):
            m, v = moments[i]
            m[:] = 0.9 * m + 0.1 * g
            v[:] = 0.999 * v + 0.001 * g * g
            p_ -= lr * (m / (1 - 0.9 ** step)) / (np.sqrt(v / (1 - 0.999 ** step)) + 1e-8)
    return mu, sigma, params


def predict(model, feats):
    mu, sigma, params = model
    return forward(params, (feats - mu) / sigma)[1]


def roc_auc(scores, positive):
    pos, neg = scores[positive], scores[~positive]
    if len(pos) == 0 or len(neg) == 0:
        return None
    greater = (pos[:, None] > neg[None, :]).sum() + 0.5 * (pos[:, None] == neg[None, :]).sum()
    return float(greater / (len(pos) * len(neg)))


# --- ONNX ----------------------------------------------------------------

def onnx_model(model):
    mu, sigma, (w1, b1, w2, b2) = model
    f32 = lambda name, a: numpy_helper.from_array(np.asarray(a, dtype=np.float32), name)
    i64 = lambda name, a: numpy_helper.from_array(np.asarray(a, dtype=np.int64), name)
    select = np.zeros((4, 527), dtype=np.float32)
    for c, indices in enumerate([(0, 4, 5), (137,), (27,), (36,)]):
        for i in indices:
            select[c, i] = 1
    floor = np.where(select.sum(axis=0) > 0, 0.0, 0.001).astype(np.float32)
    n = helper.make_node
    nodes = [
        n("ReduceMean", ["feats"], ["m"], axes=[2], keepdims=1),
        n("ReduceMean", ["m"], ["g"], axes=[1], keepdims=1),
        n("Sub", ["m", "g"], ["shape"]),
        n("Sub", ["feats", "m"], ["d"]),
        n("Mul", ["d", "d"], ["d2"]),
        n("ReduceMean", ["d2"], ["var"], axes=[2], keepdims=1),
        n("Add", ["var", "eps"], ["var_eps"]),
        n("Sqrt", ["var_eps"], ["sd"]),
        n("Slice", ["feats", "one", "big", "two"], ["later"]),
        n("Slice", ["feats", "zero", "minus_one", "two"], ["earlier"]),
        n("Sub", ["later", "earlier"], ["step"]),
        n("Abs", ["step"], ["abs_step"]),
        n("ReduceMean", ["abs_step"], ["flux"], axes=[2], keepdims=1),
        n("ReduceMean", ["feats"], ["e"], axes=[1], keepdims=1),
        n("ReduceMean", ["e"], ["e_mean"], axes=[2], keepdims=1),
        n("Sub", ["e", "e_mean"], ["e_d"]),
        n("Mul", ["e_d", "e_d"], ["e_d2"]),
        n("ReduceMean", ["e_d2"], ["e_var"], axes=[2], keepdims=1),
        n("Add", ["e_var", "eps"], ["e_var_eps"]),
        n("Sqrt", ["e_var_eps"], ["e_sd"]),
        n("Slice", ["e", "one", "big", "two"], ["e_later"]),
        n("Slice", ["e", "zero", "minus_one", "two"], ["e_earlier"]),
        n("Sub", ["e_later", "e_earlier"], ["e_step"]),
        n("Abs", ["e_step"], ["e_abs_step"]),
        n("ReduceMean", ["e_abs_step"], ["e_flux"], axes=[2], keepdims=1),
        n("ReduceMax", ["e"], ["e_max"], axes=[2], keepdims=1),
        n("Sub", ["e_max", "quiet_db"], ["quiet_line"]),
        n("Sub", ["quiet_line", "e"], ["below"]),
        n("Div", ["below", "quiet_width"], ["below_scaled"]),
        n("Sigmoid", ["below_scaled"], ["quiet"]),
        n("ReduceMean", ["quiet"], ["low"], axes=[2], keepdims=1),
        n("Concat", ["shape", "sd", "flux", "e_sd", "e_flux", "low"], ["all"], axis=1),
        n("Reshape", ["all", "flat_shape"], ["flat"]),
        n("Sub", ["flat", "mu"], ["centred"]),
        n("Div", ["centred", "sigma"], ["z"]),
        n("MatMul", ["z", "w1"], ["h_lin"]),
        n("Add", ["h_lin", "b1"], ["h_bias"]),
        n("Relu", ["h_bias"], ["h"]),
        n("MatMul", ["h", "w2"], ["o_lin"]),
        n("Add", ["o_lin", "b2"], ["o_bias"]),
        n("Sigmoid", ["o_bias"], ["classes"]),
        n("MatMul", ["classes", "select"], ["placed"]),
        n("Add", ["placed", "floor"], ["prob"]),
    ]
    inits = [f32("eps", 1e-6), i64("one", [1]), i64("zero", [0]), i64("two", [2]),
             i64("minus_one", [-1]), i64("big", [2 ** 31 - 1]), f32("quiet_db", 25.0),
             f32("quiet_width", 2.0), i64("flat_shape", [1, -1]), f32("mu", mu),
             f32("sigma", sigma), f32("w1", w1), f32("b1", b1), f32("w2", w2), f32("b2", b2),
             f32("select", select), f32("floor", floor)]
    graph = helper.make_graph(
        nodes, "content_tagger",
        [helper.make_tensor_value_info("feats", TensorProto.FLOAT, [1, 64, "time"])],
        [helper.make_tensor_value_info("prob", TensorProto.FLOAT, [1, 527])], inits)
    m = helper.make_model(graph, producer_name="ondara tools/tagger_model",
                          opset_imports=[helper.make_opsetid("", 12)])
    m.ir_version = 7
    onnx.checker.check_model(m)
    return m


# --- real recordings -----------------------------------------------------

def decode(path):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "x.wav")
        subprocess.run(["sox", "-V1", path, "-r", str(RATE), "-c", "1", "-b", "16", out], check=True)
        return synth.read_wav(out)


def real_clips():
    """Speech: the spoken channel names of alsa-utils, three joined to a
    clip. Music: windows of neverball's Ogg soundtrack."""
    voices = sorted(p for p in glob.glob("/usr/share/sounds/alsa/*.wav") if "Noise" not in p)
    spoken = [synth.read_wav(p) for p in voices]
    clips = []
    for i in range(len(spoken)):
        joined = np.concatenate([spoken[(i + k) % len(spoken)] for k in range(3)])
        clips.append(("speech", os.path.basename(voices[i]), joined[:64000]))
    for path in sorted(glob.glob("/usr/share/games/neverball/bgm/*.ogg")):
        x = decode(path)
        for k, start in enumerate(np.linspace(5, len(x) / RATE - 10, 5)):
            clips.append(("music", f"{os.path.basename(path)}@{start:.0f}s",
                          x[int(start * RATE):int(start * RATE) + 64000]))
    return clips


def scores_report(kinds, p):
    """Per-class ROC AUC (class clips against the others) and accuracy at 0.5."""
    report = {}
    for c, name in enumerate(CLASSES):
        positive = np.array([k == name or (name == "music" and k in ("music",)) for k in kinds])
        if positive.any():
            report[name] = {"roc_auc": roc_auc(p[:, c], positive),
                            "accuracy_at_0.5": float(((p[:, c] > 0.5) == positive).mean()),
                            "clips": int(positive.sum())}
    return report


def write_wav(path, x):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes((np.clip(x, -1, 1) * 32767).round().astype("<i2").tobytes())


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--fixtures":  # MODEL FOLDER: fixtures only
        write_fixtures(model_from_onnx(sys.argv[2]), real_clips(), sys.argv[3])
        return
    out_dir = sys.argv[1] if len(sys.argv) > 1 else "."
    fixtures = sys.argv[2] if len(sys.argv) > 2 else None
    rng = np.random.RandomState(1)
    fill_banks(rng, TRAIN_VOICES, TRAIN_VOICES[:4])
    plan = [("speech", 220), ("narration", 120), ("music", 240), ("singing", 160), ("rap", 120),
            ("negative", 200)]
    with Pool(4) as pool:
        x, y, kinds = dataset(plan, 100000, pool)
    model = train(x, y)

    # Held out: other seeds, voices and tempi.
    rng = np.random.RandomState(2)
    fill_banks(rng, HELD_OUT_VOICES, HELD_OUT_VOICES[:2])
    held_plan = [("speech", 40), ("narration", 20), ("music", 40), ("singing", 30), ("rap", 30),
                 ("negative", 40)]
    with Pool(4) as pool:
        hx, hy, hkinds = dataset(held_plan, 900000, pool)
    hp = predict(model, hx)
    held = {}
    for c, name in enumerate(CLASSES):
        positive = hy[:, c] > 0.5
        held[name] = {"roc_auc": roc_auc(hp[:, c], positive),
                      "accuracy_at_0.5": float(((hp[:, c] > 0.5) == positive).mean())}
    train_p = predict(model, x)
    train_acc = {name: float(((train_p[:, c] > 0.5) == (y[:, c] > 0.5)).mean()) for c, name in enumerate(CLASSES)}

    real = real_clips()
    rkinds = [k for k, _, _ in real]
    rp = predict(model, np.stack([features(frontend.log_mel(a)) for _, _, a in real]))
    speech_vs_music = {}
    for c, name in ((0, "speech"), (1, "music")):
        positive = np.array([k == name for k in rkinds])
        speech_vs_music[name] = {"roc_auc": roc_auc(rp[:, c], positive),
                                 "accuracy_at_0.5": float(((rp[:, c] > 0.5) == positive).mean())}
    evaluation = {"train_clips": len(kinds), "train_accuracy_at_0.5": train_acc,
                  "held_out_generated": held, "held_out_clips": len(hkinds),
                  "real_speech_vs_music": speech_vs_music,
                  "real_clips": {"speech": rkinds.count("speech"), "music": rkinds.count("music")},
                  "real_scores": [[k, name, round(float(p[0]), 4), round(float(p[1]), 4)]
                                  for (k, name, _), p in zip(real, rp)]}
    os.makedirs(out_dir, exist_ok=True)
    onnx.save(onnx_model(model), os.path.join(out_dir, "content_tagger.onnx"))
    with open(os.path.join(out_dir, "evaluation.json"), "w") as f:
        json.dump(evaluation, f, indent=1)
    print(json.dumps({k: v for k, v in evaluation.items() if k != "real_scores"}, indent=1))

    if fixtures:
        write_fixtures(model, real, fixtures)


FIXTURE_CLIPS = [("speech", "Side_Left.wav"), ("speech", "Front_Right.wav"),
                 ("music", "title.ogg@13s"), ("music", "track2.ogg@19s")]


def model_from_onnx(path):
    """The trained parameters back from a written model."""
    inits = {t.name: numpy_helper.to_array(t).astype(np.float64)
             for t in onnx.load(path).graph.initializer}
    return inits["mu"], inits["sigma"], [inits["w1"], inits["b1"], inits["w2"], inits["b2"]]


def write_fixtures(model, real, folder):
    """2.5 s of a few real clips for the program's test, the scores the
    model gives them here, and the front end's values of the first second."""
    os.makedirs(folder, exist_ok=True)
    expected = []
    for kind, source in FIXTURE_CLIPS:
        audio = next(a for k, name, a in real if k == kind and name == source)
        file = f"{kind}_{len(expected)}.wav"
        write_wav(os.path.join(folder, file), audio[:40000])
        reread = synth.read_wav(os.path.join(folder, file)).astype(np.float32)
        p = predict(model, features(frontend.log_mel(reread))[None, :])[0]
        expected.append({"file": file, "kind": kind, "source": source, "speech": float(p[0]),
                         "music": float(p[1]), "singing": float(p[2]), "rap": float(p[3])})
    with open(os.path.join(folder, "expected.json"), "w") as f:
        json.dump(expected, f, indent=1)
    first = synth.read_wav(os.path.join(folder, expected[0]["file"])).astype(np.float32)
    frontend.log_mel(first[:16000]).astype("<f4").tofile(os.path.join(folder, "front_end_1s.f32"))


if __name__ == "__main__":
    main()
