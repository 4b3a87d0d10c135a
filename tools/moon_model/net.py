"""The moon network: a residual U-Net on the 512 x 512 luma square.

The input is folded to half resolution by a 4 x 4 stride-2 convolution, so
that depth is cheap; four levels below that (1/2 .. 1/16 of the square) with
channels widening toward the coarse levels, transposed convolutions back up
with additive skips, and a transposed convolution to full resolution whose
output is added to the input. The clamp to [0, 1] is written with two ReLUs
(the exported form of torch.clamp is refused by the runtime's importer).
"""

import torch
import torch.nn as nn

WIDTHS = (16, 32, 64, 96)


def conv(cin, cout, stride=1):
    return nn.Conv2d(cin, cout, 3, stride=stride, padding=1)


class MoonNet(nn.Module):
    def __init__(self, widths=WIDTHS):
        super().__init__()
        c0, c1, c2, c3 = widths
        self.fold = nn.Conv2d(1, c0, 4, stride=2, padding=1)
        self.enc0 = conv(c0, c0)
        self.down1, self.enc1 = conv(c0, c1, 2), conv(c1, c1)
        self.down2, self.enc2a, self.enc2b = conv(c1, c2, 2), conv(c2, c2), conv(c2, c2)
        self.down3, self.mid_a, self.mid_b = conv(c2, c3, 2), conv(c3, c3), conv(c3, c3)
        self.up2, self.dec2 = nn.ConvTranspose2d(c3, c2, 2, stride=2), conv(c2, c2)
        self.up1, self.dec1 = nn.ConvTranspose2d(c2, c1, 2, stride=2), conv(c1, c1)
        self.up0, self.dec0 = nn.ConvTranspose2d(c1, c0, 2, stride=2), conv(c0, c0)
        self.unfold = nn.ConvTranspose2d(c0, 1, 4, stride=2, padding=1)
        self.act = nn.ReLU()
        # Start as the identity: the correction branch begins at zero.
        nn.init.zeros_(self.unfold.weight)
        nn.init.zeros_(self.unfold.bias)

    def forward(self, x):
        a = self.act
        e0 = a(self.enc0(a(self.fold(x))))
        e1 = a(self.enc1(a(self.down1(e0))))
        e2 = a(self.down2(e1))
        e2 = a(self.enc2b(a(self.enc2a(e2)))) + e2
        m = a(self.down3(e2))
        m = a(self.mid_b(a(self.mid_a(m)))) + m
        d2 = a(self.dec2(a(self.up2(m)) + e2))
        d1 = a(self.dec1(a(self.up1(d2)) + e1))
        d0 = a(self.dec0(a(self.up0(d1)) + e0))
        y = x + self.unfold(d0)
        # clamp(y, 0, 1) = 1 - relu(1 - relu(y))
        return 1.0 - torch.relu(1.0 - torch.relu(y))


def macs(model, side=512):
    """Multiply-adds of one run on a side x side square."""
    total = 0

    def hook(m, inp, out):
        nonlocal total
        if isinstance(m, nn.Conv2d):
            k = m.kernel_size[0] * m.kernel_size[1] * m.in_channels // m.groups
            total += out.numel() * k
        elif isinstance(m, nn.ConvTranspose2d):
            k = m.kernel_size[0] * m.kernel_size[1] * m.out_channels // m.groups
            total += inp[0].numel() * k

    hs = [m.register_forward_hook(hook) for m in model.modules()
          if isinstance(m, (nn.Conv2d, nn.ConvTranspose2d))]
    with torch.no_grad():
        model(torch.zeros(1, 1, side, side))
    for h in hs:
        h.remove()
    return total


def parameters(model):
    return sum(p.numel() for p in model.parameters())


def export(model, path, side=512):
    """ONNX with input "Placeholder" and output "output", 1 x 1 x side x side."""
    model.eval()
    x = torch.zeros(1, 1, side, side)
    torch.onnx.export(model, x, path, input_names=["Placeholder"], output_names=["output"],
                      opset_version=11, do_constant_folding=True)
