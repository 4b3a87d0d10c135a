"""The moon network: a residual U-Net on the luma working square.

A thin full-resolution branch keeps the finest detail; the input is folded to
half resolution by a stride-2 convolution, so that depth is cheap; four
levels below that (1/2 .. 1/16 of the square) with channels widening toward
the coarse levels. The way back up is a 1 x 1 convolution at the coarse level
and a bilinear upsampling, added to the skip: unlike a stride-2 transposed
convolution it leaves no period-2 pattern along sharp edges. The correction
is added to the input; samples the capture holds at its maximum, and
their neighbours within two samples, pass through. The clamp to [0, 1] is written with two ReLUs (the
exported form of torch.clamp is refused by the runtime's importer).
"""

import torch
import torch.nn as nn
import torch.nn.functional as F

import contract

WIDTHS = (8, 16, 32, 64, 96)
CLIP_RAMP = 64.0
CLIP_SPREAD = 5
# The correction's local mean, when only its fine part is scaled.
LOW_PASS_SIGMA = 2.0
LOW_PASS_RADIUS = 6


def conv(cin, cout, stride=1):
    return nn.Conv2d(cin, cout, 3, stride=stride, padding=1)


def up2(x):
    """Bilinear upsampling by 2 (half-pixel centres, edges repeated): every
    output phase gets the same smooth kernel, so no period-2 pattern can be
    learnt. Exported as one standard Resize."""
    return F.interpolate(x, scale_factor=2.0, mode="bilinear", align_corners=False)


class MoonNet(nn.Module):
    def __init__(self, widths=WIDTHS):
        super().__init__()
        cf, c0, c1, c2, c3 = widths
        self.head = conv(1, cf)
        self.fold = conv(cf, c0, 2)
        self.enc0 = conv(c0, c0)
        self.down1, self.enc1 = conv(c0, c1, 2), conv(c1, c1)
        self.down2, self.enc2a, self.enc2b = conv(c1, c2, 2), conv(c2, c2), conv(c2, c2)
        self.down3, self.mid_a, self.mid_b = conv(c2, c3, 2), conv(c3, c3), conv(c3, c3)
        self.up2, self.dec2 = nn.Conv2d(c3, c2, 1), conv(c2, c2)
        self.up1, self.dec1 = nn.Conv2d(c2, c1, 1), conv(c1, c1)
        self.up0, self.dec0 = nn.Conv2d(c1, c0, 1), conv(c0, c0)
        self.upf, self.decf = nn.Conv2d(c0, cf, 1), conv(cf, cf)
        self.tail = conv(cf, 1)
        self.act = nn.ReLU()
        self.fine_scale = 1.0
        t = torch.exp(-torch.arange(-LOW_PASS_RADIUS, LOW_PASS_RADIUS + 1, dtype=torch.float32) ** 2 / (2 * LOW_PASS_SIGMA ** 2))
        k = t[:, None] * t[None, :]
        self.register_buffer("low_pass", (k / k.sum())[None, None], persistent=False)
        # Start as the identity: the correction branch begins at zero.
        nn.init.zeros_(self.tail.weight)
        nn.init.zeros_(self.tail.bias)

    def forward(self, x):
        a = self.act
        f = a(self.head(x))
        e0 = a(self.enc0(a(self.fold(f))))
        e1 = a(self.enc1(a(self.down1(e0))))
        e2 = a(self.down2(e1))
        e2 = a(self.enc2b(a(self.enc2a(e2)))) + e2
        m = a(self.down3(e2))
        m = a(self.mid_b(a(self.mid_a(m)))) + m
        d2 = a(self.dec2(a(up2(self.up2(m)) + e2)))
        d1 = a(self.dec1(a(up2(self.up1(d2)) + e1)))
        d0 = a(self.dec0(a(up2(self.up0(d1)) + e0)))
        df = a(self.decf(a(up2(self.upf(d0)) + f)))
        c = self.tail(df)
        if self.fine_scale != 1.0:
            # Only the fine part of the correction is scaled: its local mean
            # (brightness, the fusion flag's dilation undone) stays whole.
            low = F.conv2d(c, self.low_pass, padding=LOW_PASS_RADIUS)
            c = low + self.fine_scale * (c - low)
        y = x + c
        # clamp(y, 0, 1) = 1 - relu(1 - relu(y))
        y = 1.0 - torch.relu(1.0 - torch.relu(y))
        # Where the capture is at the top of its range nothing is known but
        # that it is bright: those samples and their near neighbours pass
        # through as they are (fading in over the top 1/64 of the range), so
        # that a sharpened edge next to them cannot pull them down once the
        # square is scaled back.
        g = torch.relu(CLIP_RAMP * x - (CLIP_RAMP - 1.0))
        g = F.max_pool2d(g, CLIP_SPREAD, 1, CLIP_SPREAD // 2)
        return y + g * (x - y)


def macs(model, side=contract.SIDE):
    """Multiply-adds of one run on a side x side square."""
    total = 0

    def hook(m, inp, out):
        nonlocal total
        k = m.kernel_size[0] * m.kernel_size[1] * m.in_channels // m.groups
        total += out.numel() * k

    hs = [m.register_forward_hook(hook) for m in model.modules() if isinstance(m, nn.Conv2d)]
    with torch.no_grad():
        model(torch.zeros(1, 1, side, side))
    for h in hs:
        h.remove()
    return total


def parameters(model):
    return sum(p.numel() for p in model.parameters())


def export(model, path, side=contract.SIDE, metadata=None):
    """ONNX with the contract's input and output, 1 x 1 x side x side floats;
    metadata (text keys and values) goes into the model's metadata."""
    model.eval()
    x = torch.zeros(*contract.SHAPE[:2], side, side)
    torch.onnx.export(model, x, path, input_names=[contract.INPUT_NAME],
                      output_names=[contract.OUTPUT_NAME],
                      opset_version=11, do_constant_folding=True)
    if metadata:
        import onnx

        m = onnx.load(path)
        for key, value in sorted(metadata.items()):
            entry = m.metadata_props.add()
            entry.key, entry.value = key, str(value)
        onnx.save(m, path)
