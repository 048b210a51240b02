#!/usr/bin/python3
"""Writes the beat models: the two shipped stand-ins, or the models of the beat tests.

Usage: make_beat_models.py shipped OUT_DIR
       make_beat_models.py test OUT_DIR

Every model reads "spectrogram" [1, T, 128] (float, T open) and writes "beat".

shipped: OUT_DIR/beat-this-final0.onnx (offline) and OUT_DIR/beat-this-small1.onnx (live).
    Both are a fixed spectral-flux network: the positive increase of each of the 128 log-mel
    values over the previous frame (the first frame compared with itself), summed over the
    128 values, scaled and offset into a beat logit [1, T]. The two differ in their scale and
    graph name, so their digests differ. The output is deterministic for a given python3-onnx.
test: OUT_DIR/flat.onnx (the flux logit as [T]), column.onnx (as [1, T, 1]), nan.onnx (NaN in
    every frame), first_value.onnx (the first mel value of each frame, [1, T]), running_sum.onnx
    (the running sum of the first mel values from the input's first frame, [1, T]) and slow.onnx
    (the offline flux logit after a long MatMul chain that takes about a second).
Needs Debian's python3-onnx.
"""

import pathlib
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 13)]
BANDS = 128
# logit = scale x flux + offset: silence and decaying sound sit at the offset (well below 0);
# a click's onset raises the flux far above the threshold of 0.
OFFLINE = {"name": "beat-this-final0", "scale": 0.05, "offset": -4.0}
LIVE = {"name": "beat-this-small1", "scale": 0.0625, "offset": -4.0}


def save(nodes, inits, name, out_shape, path):
    graph = helper.make_graph(
        nodes, name,
        [helper.make_tensor_value_info("spectrogram", TensorProto.FLOAT, [1, "T", BANDS])],
        [helper.make_tensor_value_info("beat", TensorProto.FLOAT, out_shape)], inits)
    model = helper.make_model(graph, opset_imports=OPSET, producer_name="quorvane")
    model.ir_version = 7
    onnx.checker.check_model(model)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(model.SerializeToString(deterministic=True))


def ints(name, values):
    return numpy_helper.from_array(np.array(values, np.int64), name)


def floats(name, values):
    return numpy_helper.from_array(np.array(values, np.float32), name)


def flux_logit(params, out):
    """Nodes and initialisers from "spectrogram" to the flux logit out ([1, T])."""
    inits = [ints("pads", [0, 1, 0, 0, 0, 0]), ints("start0", [0]), ints("end_last", [-1]),
             ints("axis1", [1]), ints("axis2", [2]), floats("scale", [params["scale"]]),
             floats("offset", [params["offset"]])]
    nodes = [
        helper.make_node("Pad", ["spectrogram", "pads"], ["padded"], mode="edge"),
        helper.make_node("Slice", ["padded", "start0", "end_last", "axis1"], ["previous"]),
        helper.make_node("Sub", ["spectrogram", "previous"], ["increase"]),
        helper.make_node("Relu", ["increase"], ["rise"]),
        helper.make_node("ReduceSum", ["rise", "axis2"], ["flux"], keepdims=0),
        helper.make_node("Mul", ["flux", "scale"], ["scaled"]),
        helper.make_node("Add", ["scaled", "offset"], [out]),
    ]
    return nodes, inits


def shipped(out):
    for params in (OFFLINE, LIVE):
        nodes, inits = flux_logit(params, "beat")
        save(nodes, inits, params["name"], [1, "T"], out / f"{params['name']}.onnx")


def test_models(out):
    nodes, inits = flux_logit(OFFLINE, "logit")
    inits.append(ints("axis0", [0]))
    save(nodes + [helper.make_node("Squeeze", ["logit", "axis0"], ["beat"])], inits, "flat",
         ["T"], out / "flat.onnx")

    nodes, inits = flux_logit(OFFLINE, "logit")
    save(nodes + [helper.make_node("Unsqueeze", ["logit", "axis2"], ["beat"])], inits, "column",
         [1, "T", 1], out / "column.onnx")

    nodes, inits = flux_logit(OFFLINE, "logit")
    inits.append(floats("nan", [np.nan]))
    save(nodes + [helper.make_node("Add", ["logit", "nan"], ["beat"])], inits, "nan",
         [1, "T"], out / "nan.onnx")

    inits = [ints("start0", [0]), ints("end1", [1]), ints("axis2", [2])]
    nodes = [helper.make_node("Slice", ["spectrogram", "start0", "end1", "axis2"], ["first"]),
             helper.make_node("Squeeze", ["first", "axis2"], ["beat"])]
    save(nodes, inits, "first_value", [1, "T"], out / "first_value.onnx")

    inits = [ints("start0", [0]), ints("end1", [1]), ints("axis2", [2]),
             numpy_helper.from_array(np.array(1, np.int64), "time_axis")]
    nodes = [helper.make_node("Slice", ["spectrogram", "start0", "end1", "axis2"], ["first"]),
             helper.make_node("Squeeze", ["first", "axis2"], ["values"]),
             helper.make_node("CumSum", ["values", "time_axis"], ["beat"])]
    save(nodes, inits, "running_sum", [1, "T"], out / "running_sum.onnx")

    nodes, inits = flux_logit(OFFLINE, "logit")
    size = 512
    inits += [floats("eye", np.eye(size)), floats("zero", [0.0])]
    nodes.append(helper.make_node("ReduceMean", ["spectrogram"], ["mean"], keepdims=0))
    nodes.append(helper.make_node("Mul", ["eye", "mean"], ["chain0"]))
    links = 100
    for i in range(links):
        nodes.append(helper.make_node("MatMul", [f"chain{i}", "eye"], [f"chain{i + 1}"]))
    nodes.append(helper.make_node("ReduceSum", [f"chain{links}"], ["total"], keepdims=0))
    nodes.append(helper.make_node("Mul", ["total", "zero"], ["nothing"]))
    nodes.append(helper.make_node("Add", ["logit", "nothing"], ["beat"]))
    save(nodes, inits, "slow", [1, "T"], out / "slow.onnx")


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("shipped", "test"):
        print(__doc__, file=sys.stderr)
        return 2
    out = pathlib.Path(sys.argv[2])
    (shipped if sys.argv[1] == "shipped" else test_models)(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
