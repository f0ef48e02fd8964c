"""A matting model with the real one's structure and cost, random weights.

Written from the published description of the recurrent video matting
architecture: a MobileNetV3-Large encoder (last stage dilated, output stride
16), an LR-ASPP block, a recurrent decoder with ConvGRU units at 1/16, 1/8,
1/4 and 1/2 of the downsampled input (16, 20, 40 and 64 state channels), and a
deep guided filter that carries the low-resolution result to full resolution.
Same inputs and outputs as the shipped models: src, r1i..r4i,
downsample_ratio -> fgr, pha, r1o..r4o.

Needs Debian's python3-torch and python3-torchvision (only for this model).
"""

import torch
import torch.nn.functional as F
from torch import nn
from torchvision.models import MobileNetV3
from torchvision.models.mobilenetv3 import _mobilenet_v3_conf

STATE_CHANNELS = (16, 20, 40, 64)
INPUT_NAMES = ["src", "r1i", "r2i", "r3i", "r4i", "downsample_ratio"]
OUTPUT_NAMES = ["fgr", "pha", "r1o", "r2o", "r3o", "r4o"]


class _ResizeByRatio(torch.autograd.Function):
    """Bilinear resize by a ratio given as a tensor, exported as one Resize."""

    @staticmethod
    def forward(ctx, x, ratio):
        r = float(ratio.reshape(-1)[0])
        return F.interpolate(x, scale_factor=(r, r), mode="bilinear", align_corners=False,
                             recompute_scale_factor=False)

    @staticmethod
    def symbolic(g, x, ratio):
        ones = g.op("Constant", value_t=torch.tensor([1.0, 1.0]))
        r = g.op("Reshape", ratio, g.op("Constant", value_t=torch.tensor([1], dtype=torch.int64)))
        scales = g.op("Concat", ones, r, r, axis_i=0)
        roi = g.op("Constant", value_t=torch.tensor([], dtype=torch.float32))
        return g.op("Resize", x, roi, scales, mode_s="linear",
                    coordinate_transformation_mode_s="pytorch_half_pixel")


class Encoder(nn.Module):
    """MobileNetV3-Large features; taps at 1/2, 1/4, 1/8 and 1/16."""

    def __init__(self):
        super().__init__()
        setting, last_channel = _mobilenet_v3_conf("mobilenet_v3_large", dilated=True)
        self.features = MobileNetV3(setting, last_channel).features
        self.register_buffer("mean", torch.tensor([0.485, 0.456, 0.406]).view(1, 3, 1, 1))
        self.register_buffer("std", torch.tensor([0.229, 0.224, 0.225]).view(1, 3, 1, 1))

    def forward(self, x):
        x = (x - self.mean) / self.std
        f = self.features
        x = f[1](f[0](x))
        f1 = x
        x = f[3](f[2](x))
        f2 = x
        for i in range(4, 7):
            x = f[i](x)
        f3 = x
        for i in range(7, 17):
            x = f[i](x)
        return f1, f2, f3, x


class LRASPP(nn.Module):
    def __init__(self, cin, cout):
        super().__init__()
        self.aspp1 = nn.Sequential(nn.Conv2d(cin, cout, 1, bias=False), nn.BatchNorm2d(cout),
                                   nn.ReLU(True))
        self.aspp2 = nn.Sequential(nn.AdaptiveAvgPool2d(1), nn.Conv2d(cin, cout, 1, bias=False),
                                   nn.Sigmoid())

    def forward(self, x):
        return self.aspp1(x) * self.aspp2(x)


class ConvGRU(nn.Module):
    def __init__(self, channels):
        super().__init__()
        self.channels = channels
        self.ih = nn.Sequential(nn.Conv2d(channels * 2, channels * 2, 3, padding=1), nn.Sigmoid())
        self.hh = nn.Sequential(nn.Conv2d(channels * 2, channels, 3, padding=1), nn.Tanh())

    def forward(self, x, h):
        # The state may come in as 1 x 1 x 1 x 1 zeros: broadcast it.
        h = h + torch.zeros_like(x)
        r, z = self.ih(torch.cat([x, h], dim=1)).split(self.channels, dim=1)
        c = self.hh(torch.cat([x, r * h], dim=1))
        h = (1 - z) * h + z * c
        return h, h


class Bottleneck(nn.Module):
    def __init__(self, channels):
        super().__init__()
        self.half = channels // 2
        self.gru = ConvGRU(self.half)

    def forward(self, x, r):
        a, b = x.split(self.half, dim=1)
        b, r = self.gru(b, r)
        return torch.cat([a, b], dim=1), r


class Upsampling(nn.Module):
    def __init__(self, cin, cskip, csrc, cout):
        super().__init__()
        self.conv = nn.Sequential(nn.Conv2d(cin + cskip + csrc, cout, 3, padding=1, bias=False),
                                  nn.BatchNorm2d(cout), nn.ReLU(True))
        self.half = cout // 2
        self.gru = ConvGRU(self.half)

    def forward(self, x, skip, s, r):
        x = F.interpolate(x, scale_factor=2.0, mode="bilinear", align_corners=False)
        x = x[:, :, : s.size(2), : s.size(3)]
        x = self.conv(torch.cat([x, skip, s], dim=1))
        a, b = x.split(self.half, dim=1)
        b, r = self.gru(b, r)
        return torch.cat([a, b], dim=1), r


class Output(nn.Module):
    def __init__(self, cin, csrc, cout):
        super().__init__()
        self.conv = nn.Sequential(
            nn.Conv2d(cin + csrc, cout, 3, padding=1, bias=False), nn.BatchNorm2d(cout), nn.ReLU(True),
            nn.Conv2d(cout, cout, 3, padding=1, bias=False), nn.BatchNorm2d(cout), nn.ReLU(True))

    def forward(self, x, s):
        x = F.interpolate(x, scale_factor=2.0, mode="bilinear", align_corners=False)
        x = x[:, :, : s.size(2), : s.size(3)]
        return self.conv(torch.cat([x, s], dim=1))


class Decoder(nn.Module):
    def __init__(self):
        super().__init__()
        self.pool = nn.AvgPool2d(2, 2, count_include_pad=False, ceil_mode=True)
        self.decode4 = Bottleneck(128)
        self.decode3 = Upsampling(128, 40, 3, 80)
        self.decode2 = Upsampling(80, 24, 3, 40)
        self.decode1 = Upsampling(40, 16, 3, 32)
        self.decode0 = Output(32, 3, 16)

    def forward(self, s0, f1, f2, f3, f4, r1, r2, r3, r4):
        s1 = self.pool(s0)
        s2 = self.pool(s1)
        s3 = self.pool(s2)
        x4, r4 = self.decode4(f4, r4)
        x3, r3 = self.decode3(x4, f3, s3, r3)
        x2, r2 = self.decode2(x3, f2, s2, r2)
        x1, r1 = self.decode1(x2, f1, s1, r1)
        x0 = self.decode0(x1, s0)
        return x0, r1, r2, r3, r4


class DeepGuidedFilter(nn.Module):
    def __init__(self, hidden=16):
        super().__init__()
        self.box = nn.Conv2d(4, 4, 3, padding=1, bias=False, groups=4)
        self.box.weight.data[...] = 1 / 9
        self.box.weight.requires_grad_(False)
        self.conv = nn.Sequential(
            nn.Conv2d(4 * 2 + hidden, hidden, 1, bias=False), nn.BatchNorm2d(hidden), nn.ReLU(True),
            nn.Conv2d(hidden, hidden, 1, bias=False), nn.BatchNorm2d(hidden), nn.ReLU(True),
            nn.Conv2d(hidden, 4, 1))

    def forward(self, src, src_sm, fgr, pha, hid):
        x = torch.cat([src_sm, src_sm.mean(1, keepdim=True)], dim=1)
        y = torch.cat([fgr, pha], dim=1)
        mean_x, mean_y = self.box(x), self.box(y)
        cov_xy = self.box(x * y) - mean_x * mean_y
        var_x = self.box(x * x) - mean_x * mean_x
        a = self.conv(torch.cat([cov_xy, var_x, hid], dim=1))
        b = mean_y - a * mean_x
        size = (src.size(2), src.size(3))
        a = F.interpolate(a, size, mode="bilinear", align_corners=False)
        b = F.interpolate(b, size, mode="bilinear", align_corners=False)
        x_hr = torch.cat([src, src.mean(1, keepdim=True)], dim=1)
        out = a * x_hr + b
        return out[:, :3], out[:, 3:]


class MattingBenchModel(nn.Module):
    def __init__(self):
        super().__init__()
        self.encoder = Encoder()
        self.aspp = LRASPP(960, 128)
        self.decoder = Decoder()
        self.project = nn.Conv2d(16, 4, 1)
        self.refiner = DeepGuidedFilter()

    def forward(self, src, r1, r2, r3, r4, downsample_ratio):
        src_sm = _ResizeByRatio.apply(src, downsample_ratio)
        f1, f2, f3, f4 = self.encoder(src_sm)
        f4 = self.aspp(f4)
        hid, r1, r2, r3, r4 = self.decoder(src_sm, f1, f2, f3, f4, r1, r2, r3, r4)
        fgr_res, pha = self.project(hid).split([3, 1], dim=1)
        fgr_res, pha = self.refiner(src, src_sm, fgr_res, pha, hid)
        fgr = (fgr_res + src).clamp(0.0, 1.0)
        pha = pha.clamp(0.0, 1.0)
        return fgr, pha, r1, r2, r3, r4


def count_macs(model, inputs):
    """Multiply-accumulates of the convolutions and element-wise products are
    left out; only conv and linear layers count, as published figures do."""
    total = [0]

    def hook(module, args, out):
        if isinstance(module, nn.Conv2d):
            k = module.kernel_size[0] * module.kernel_size[1] * module.in_channels // module.groups
            total[0] += out.numel() * k
        elif isinstance(module, nn.Linear):
            total[0] += out.numel() * module.in_features

    handles = [m.register_forward_hook(hook) for m in model.modules()
               if isinstance(m, (nn.Conv2d, nn.Linear))]
    with torch.no_grad():
        model(*inputs)
    for h in handles:
        h.remove()
    return total[0]


def write(path, width=1280, height=720, ratio=0.375, seed=0):
    """Exports the model (single precision, opset 12, dynamic size) and
    returns (parameter count, GMACs at width x height and ratio)."""
    import warnings
    warnings.filterwarnings("ignore", category=torch.jit.TracerWarning)
    torch.manual_seed(seed)
    model = MattingBenchModel().eval()
    # BatchNorm statistics that keep activations in range with random weights.
    for m in model.modules():
        if isinstance(m, nn.BatchNorm2d):
            m.running_var.fill_(1.0)
    params = sum(p.numel() for p in model.parameters())
    zero = torch.zeros(1, 1, 1, 1)
    src = torch.rand(1, 3, height, width)
    ratio_t = torch.tensor([ratio])
    macs = count_macs(model, (src, zero, zero, zero, zero, ratio_t))
    dyn = {"src": {2: "height", 3: "width"}}
    for k in range(1, 5):
        dyn[f"r{k}i"] = {1: f"r{k}c", 2: f"r{k}h", 3: f"r{k}w"}
    with torch.no_grad():
        torch.onnx.export(model, (src, zero, zero, zero, zero, ratio_t), path,
                          input_names=INPUT_NAMES, output_names=OUTPUT_NAMES,
                          dynamic_axes=dyn, opset_version=12, do_constant_folding=True)
    return params, macs / 1e9
