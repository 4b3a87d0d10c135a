"""Trains the moon network on pairs from pairs.py, on the CPU.

Crops of the working squares; held-out terrain carries no weight in the
loss. The loss is weighted by the library's soft mask (where the merge keeps
the network's output): L1 on the samples and, at half weight, on their
differences to the neighbours (so that fine detail counts beside
brightness), then L2 from a given step. Every crop
and every step follows from the seed and the step number, and a checkpoint
is written regularly, so an interrupted run resumes where it stopped.

The schedule is in absolute steps (a warm-up, then a cosine decay of a set
length, then the floor rate): --steps says only where to stop, so a resume
with more steps carries the same run on instead of reshaping it.

usage: python3 train.py PAIRS_DIR CHECKPOINT --steps N [--seed S] [--threads T]
"""

import argparse
import math
import os
import signal
import sys
import time

import numpy as np
import torch

import net
import pairs

CROP = 192
BATCH = 12
# reproduce.sh passes its own THREADS, whose default is this one.
THREADS = 10
PEAK_RATE = 1e-3
FLOOR_RATE = 1e-5


def dilated_squares(path, arrays, n):
    """Indices of the pairs whose square was dilated as the fusion flag does.
    A 7 x 7 maximum is open under the same square: dilating its erosion
    gives it back, which a capture never does. Cached beside the pairs."""
    from scipy import ndimage

    cache = os.path.join(path, "dilated.npy")
    if os.path.exists(cache):
        return np.load(cache)
    found = []
    for i in range(n):
        x = np.asarray(arrays["inp"][i])
        y = ndimage.grey_dilation(ndimage.grey_erosion(x, size=7), size=7)
        if (y[12:-12, 12:-12] == x[12:-12, 12:-12]).all():
            found.append(i)
    found = np.array(found, np.int64)
    np.save(cache + ".tmp.npy", found)
    os.replace(cache + ".tmp.npy", cache)
    return found


def draw_batch(arrays, n, rng, batch=BATCH, crop=CROP, dilated=None, dilated_share=0.0):
    side = pairs.SIDE
    xs, ys, ws, hs = [], [], [], []
    while len(xs) < batch:
        # Dilated squares are drawn more often than they occur: the network
        # has to learn to tell them from flat-topped captures.
        if dilated is not None and len(dilated) and rng.random() < dilated_share:
            i = int(dilated[int(rng.integers(0, len(dilated)))])
        else:
            i = int(rng.integers(0, n))
        band = arrays["band"][i]
        y0, x0 = (int(v) for v in rng.integers(0, side - crop + 1, 2) // 8 * 8)
        held = band[y0:y0 + crop, x0:x0 + crop]
        if held.all():
            continue
        inp = arrays["inp"][i, y0:y0 + crop, x0:x0 + crop]
        tgt = arrays["tgt"][i, y0:y0 + crop, x0:x0 + crop]
        wgt = arrays["wgt"][i, y0:y0 + crop, x0:x0 + crop]
        k, flip = int(rng.integers(0, 4)), bool(rng.integers(0, 2))
        views = []
        for a in (inp, tgt, wgt, held):
            a = np.rot90(a, k)
            views.append(np.ascontiguousarray(a[:, ::-1] if flip else a))
        xs.append(views[0]), ys.append(views[1]), ws.append(views[2]), hs.append(views[3])

    def t(v):
        return torch.from_numpy(np.stack(v)[:, None].astype(np.float32) / 255.0)

    # Held-out terrain is input only: it never weighs in the loss.
    keep = torch.from_numpy((np.stack(hs)[:, None] == 0).astype(np.float32))
    return t(xs), t(ys), (0.2 + 0.8 * t(ws)) * keep


def learning_rate(step, warm, decay_end, peak=PEAK_RATE, floor=FLOOR_RATE):
    """Linear warm-up over the first `warm` steps, a cosine from the peak to
    the floor until step `decay_end`, the floor after it."""
    if step < warm:
        return peak * (step + 1) / warm
    done = min(1.0, (step - warm) / max(1, decay_end - warm))
    return floor + (peak - floor) * 0.5 * (1 + math.cos(math.pi * done))


def save(path, model, opt, step, seed, settings, changes):
    tmp = path + ".tmp"
    torch.save(dict(model=model.state_dict(), opt=opt.state_dict(), step=step, seed=seed,
                    settings=settings, changes=changes), tmp)
    os.replace(tmp, path)


def changed(old, new):
    """The settings that differ, as {name: [old, new]}."""
    return {k: [old.get(k), new.get(k)] for k in sorted(set(old) | set(new)) if old.get(k) != new.get(k)}


def main():
    ap = argparse.ArgumentParser(description="Trains the moon network.")
    ap.add_argument("pairs")
    ap.add_argument("checkpoint")
    ap.add_argument("--steps", type=int, required=True, help="step to stop at")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--threads", type=int, default=THREADS)
    ap.add_argument("--warmup-steps", type=int, default=200, help="steps of the linear warm-up")
    ap.add_argument("--decay-end", type=int, default=12000,
                    help="step at which the cosine decay reaches the floor rate")
    ap.add_argument("--l2-from", type=int, default=9000, help="step from which the loss is L2")
    ap.add_argument("--save-every", type=int, default=200)
    ap.add_argument("--dilated-share", type=float, default=0.15,
                    help="share of crops drawn from squares the fusion flag dilated")
    ap.add_argument("--change-settings", action="store_true",
                    help="resume a checkpoint made with other settings: the change is logged "
                         "and kept in the checkpoint (and the exported model's recipe)")
    a = ap.parse_args()
    torch.set_num_threads(a.threads)
    torch.manual_seed(a.seed)
    meta, arrays = pairs.open_set(a.pairs)
    if not meta.get("done"):
        print(f"{a.pairs}: pair set is incomplete", file=sys.stderr)
        return 1
    dilated = dilated_squares(a.pairs, arrays, meta["count"])
    print(f"{len(dilated)} of {meta['count']} squares dilated", flush=True)
    model = net.MoonNet()
    opt = torch.optim.Adam(model.parameters(), lr=1e-3)
    step = 0
    changes = []
    # The settings that shape the run: a resume with other ones would
    # silently make another run. The steps to stop at are not among them.
    settings = dict(seed=a.seed, warmup_steps=a.warmup_steps, decay_end=a.decay_end,
                    l2_from=a.l2_from, dilated_share=a.dilated_share, crop=CROP, batch=BATCH,
                    pairs=meta["count"], pair_seed=meta.get("seed"))
    if os.path.exists(a.checkpoint):
        ck = torch.load(a.checkpoint)
        changes = ck.get("changes", [])
        differ = changed(ck.get("settings", settings), settings)
        if differ and not a.change_settings:
            print(f"{a.checkpoint}: made with other settings {ck['settings']}; "
                  f"start a new checkpoint, pass those settings or --change-settings", file=sys.stderr)
            return 2
        if differ:
            changes.append(dict(at_step=ck["step"], changed=differ))
            print(f"settings changed at step {ck['step']}: "
                  + ", ".join(f"{k} {v[0]} -> {v[1]}" for k, v in differ.items()), flush=True)
        model.load_state_dict(ck["model"])
        opt.load_state_dict(ck["opt"])
        step = ck["step"]
        print(f"resuming at step {step}", flush=True)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    t0, seen, avg = time.time(), 0, None
    model.train()
    while step < a.steps and not stop:
        rng = np.random.default_rng([a.seed, step])
        x, y, w = draw_batch(arrays, meta["count"], rng, dilated=dilated,
                             dilated_share=a.dilated_share)
        for g in opt.param_groups:
            g["lr"] = learning_rate(step, a.warmup_steps, a.decay_end)
        out = model(x)
        err = out - y
        gx, gy = err[..., :, 1:] - err[..., :, :-1], err[..., 1:, :] - err[..., :-1, :]
        wx, wy = torch.minimum(w[..., :, 1:], w[..., :, :-1]), torch.minimum(w[..., 1:, :], w[..., :-1, :])
        if step < a.l2_from:
            loss = (w * torch.sqrt(err * err + 1e-6)).sum() / w.sum()
            loss = loss + 0.5 * ((wx * torch.sqrt(gx * gx + 1e-6)).sum() / wx.sum()
                                 + (wy * torch.sqrt(gy * gy + 1e-6)).sum() / wy.sum())
        else:
            loss = (w * err * err).sum() / w.sum() * 50.0
            loss = loss + 25.0 * ((wx * gx * gx).sum() / wx.sum() + (wy * gy * gy).sum() / wy.sum())
        opt.zero_grad()
        loss.backward()
        opt.step()
        step += 1
        seen += 1
        avg = loss.item() if avg is None else 0.98 * avg + 0.02 * loss.item()
        if step % 50 == 0:
            rate = seen / (time.time() - t0)
            print(f"step {step}/{a.steps} loss {avg:.5f} lr {opt.param_groups[0]['lr']:.2e} "
                  f"{rate:.2f} steps/s", flush=True)
        if step % a.save_every == 0 or step == a.steps:
            save(a.checkpoint, model, opt, step, a.seed, settings, changes)
    save(a.checkpoint, model, opt, step, a.seed, settings, changes)
    print(f"stopped at step {step}" if step < a.steps else f"done: {step} steps", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
