#!/usr/bin/python3
"""Writes tiny stand-ins of the two smart-mask models into a resource folder.

Usage: make_test_models.py OUT_DIR

OUT_DIR/models/birefnet:     manifest.json (8 x 8 input, mean 0, std 1, no activation) and
                             matte.onnx: the matte is the input's red plane.
OUT_DIR/models/efficientsam: manifest.json (maxInputDimension 16), encoder.onnx (embedding
                             = (red - 0.5) * 20, one channel) and decoder.onnx (two candidate
                             masks, the embedding and its negation; IoU = [sum of labels, 0.5]).
OUT_DIR/extra:               slow.onnx (a matte model that runs a long MatMul chain first),
                             int64.onnx (a matte model whose output is int64), broken.onnx,
                             conv.onnx (a matte model of three 3 x 3 convolutions, for the
                             benchmark of the matte chain); matte models of other output
                             shapes, each from the red plane: half.onnx ([1, 1, h/2, w/2],
                             every second row and column), flat.onnx ([h * w]) and
                             flat_half.onnx ([h/2 * w/2]); two decoders for the encoder above:
                             echo_decoder.onnx (three planes [1, 1, 3, 1, 3n + 3], plane k
                             holding the n coordinate pairs, the n labels, the image size
                             (height, width) and k; IoU [0.8, 0.9, 0.9]) and
                             fill_decoder.onnx (masks [1, 3, 256, 256], plane k filled with k;
                             IoU [0.1, 0.2, 0.3, 0.4, 0.5, 0.9]).
The tensor names are the manifests' defaults. Needs Debian's python3-onnx.
"""

import json
import pathlib
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 13)]


def save(graph, path):
    model = helper.make_model(graph, opset_imports=OPSET, producer_name="quorvane-tests")
    model.ir_version = 7
    onnx.checker.check_model(model)
    path.parent.mkdir(parents=True, exist_ok=True)
    onnx.save(model, str(path))


def image_input(name):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, 3, "h", "w"])


def red_plane(inp, out):
    """Nodes and initialisers that slice channel 0 of inp into out ([1, 1, h, w])."""
    inits = [numpy_helper.from_array(np.array([0], np.int64), "c0"),
             numpy_helper.from_array(np.array([1], np.int64), "c1"),
             numpy_helper.from_array(np.array([1], np.int64), "axis1")]
    return [helper.make_node("Slice", [inp, "c0", "c1", "axis1"], [out])], inits


def matte_model(path, output_type=TensorProto.FLOAT, slow=False, half=False, flat=False):
    nodes, inits = red_plane("input_image", "red")
    final = "red"
    if slow:
        size = 512
        inits.append(numpy_helper.from_array(np.eye(size, dtype=np.float32), "eye"))
        inits.append(numpy_helper.from_array(np.zeros([1], np.float32), "zero"))
        nodes.append(helper.make_node("ReduceMean", ["input_image"], ["m"], keepdims=0))
        nodes.append(helper.make_node("Mul", ["eye", "m"], ["chain0"]))
        for i in range(400):
            nodes.append(helper.make_node("MatMul", [f"chain{i}", "eye"], [f"chain{i + 1}"]))
        nodes.append(helper.make_node("ReduceSum", ["chain400"], ["s"], keepdims=0))
        nodes.append(helper.make_node("Mul", ["s", "zero"], ["s0"]))
        nodes.append(helper.make_node("Add", ["red", "s0"], ["red_slow"]))
        final = "red_slow"
    out_shape = [1, 1, "h", "w"]
    if half:
        # Rows and columns 0, 2, 4, ... of the plane.
        inits += [numpy_helper.from_array(np.array([0, 0], np.int64), "h_starts"),
                  numpy_helper.from_array(np.array([1 << 30, 1 << 30], np.int64), "h_ends"),
                  numpy_helper.from_array(np.array([2, 3], np.int64), "h_axes"),
                  numpy_helper.from_array(np.array([2, 2], np.int64), "h_steps")]
        nodes.append(helper.make_node("Slice", [final, "h_starts", "h_ends", "h_axes", "h_steps"],
                                      ["halved"]))
        final = "halved"
        out_shape = [1, 1, "h2", "w2"]
    if flat:
        inits.append(numpy_helper.from_array(np.array([-1], np.int64), "flat_shape"))
        nodes.append(helper.make_node("Reshape", [final, "flat_shape"], ["flattened"]))
        final = "flattened"
        out_shape = ["n"]
    if output_type == TensorProto.FLOAT:
        nodes.append(helper.make_node("Identity", [final], ["output_image"]))
    else:
        nodes.append(helper.make_node("Cast", [final], ["output_image"], to=output_type))
    out = helper.make_tensor_value_info("output_image", output_type, out_shape)
    save(helper.make_graph(nodes, "matte", [image_input("input_image")], [out], inits), path)


def conv_matte_model(path):
    """Three 3 x 3 convolutions (3 -> 8 -> 8 -> 1 channels, same padding) with ReLU between."""
    rng = np.random.default_rng(7)
    shapes = [(8, 3, 3, 3), (8, 8, 3, 3), (1, 8, 3, 3)]
    nodes, inits, previous = [], [], "input_image"
    for i, shape in enumerate(shapes):
        inits.append(numpy_helper.from_array(
            (rng.standard_normal(shape) * 0.2).astype(np.float32), f"w{i}"))
        out = "output_image" if i == len(shapes) - 1 else f"conv{i}"
        nodes.append(helper.make_node("Conv", [previous, f"w{i}"], [out], pads=[1, 1, 1, 1]))
        if i < len(shapes) - 1:
            nodes.append(helper.make_node("Relu", [out], [f"relu{i}"]))
            out = f"relu{i}"
        previous = out
    out = helper.make_tensor_value_info("output_image", TensorProto.FLOAT, [1, 1, "h", "w"])
    save(helper.make_graph(nodes, "conv_matte", [image_input("input_image")], [out], inits), path)


def encoder_model(path):
    nodes, inits = red_plane("batched_images", "red")
    inits += [numpy_helper.from_array(np.array(0.5, np.float32), "half"),
              numpy_helper.from_array(np.array(20.0, np.float32), "gain")]
    nodes += [helper.make_node("Sub", ["red", "half"], ["centred"]),
              helper.make_node("Mul", ["centred", "gain"], ["image_embeddings"])]
    out = helper.make_tensor_value_info("image_embeddings", TensorProto.FLOAT, [1, 1, "h", "w"])
    save(helper.make_graph(nodes, "encoder", [image_input("batched_images")], [out], inits), path)


def decoder_model(path):
    inputs = [
        helper.make_tensor_value_info("image_embeddings", TensorProto.FLOAT, [1, 1, "h", "w"]),
        helper.make_tensor_value_info("batched_point_coords", TensorProto.FLOAT, [1, 1, "n", 2]),
        helper.make_tensor_value_info("batched_point_labels", TensorProto.FLOAT, [1, 1, "n"]),
        helper.make_tensor_value_info("orig_im_size", TensorProto.INT64, [2]),
    ]
    inits = [numpy_helper.from_array(np.array([2], np.int64), "axis2"),
             numpy_helper.from_array(np.array([-1], np.int64), "last"),
             numpy_helper.from_array(np.array([[[0.5]]], np.float32), "second_iou")]
    nodes = [
        helper.make_node("Unsqueeze", ["image_embeddings", "axis2"], ["plane"]),
        helper.make_node("Neg", ["plane"], ["negated"]),
        helper.make_node("Concat", ["plane", "negated"], ["output_masks"], axis=2),
        # The coordinates and the size must reach the model: they enter the IoU as 0 * sum.
        helper.make_node("ReduceSum", ["batched_point_labels", "last"], ["label_sum"], keepdims=1),
        helper.make_node("Concat", ["label_sum", "second_iou"], ["iou_predictions"], axis=2),
    ]
    outputs = [
        helper.make_tensor_value_info("output_masks", TensorProto.FLOAT, [1, 1, 2, "h", "w"]),
        helper.make_tensor_value_info("iou_predictions", TensorProto.FLOAT, [1, 1, 2]),
    ]
    save(helper.make_graph(nodes, "decoder", inputs, outputs, inits), path)


def decoder_inputs():
    return [
        helper.make_tensor_value_info("image_embeddings", TensorProto.FLOAT, [1, 1, "h", "w"]),
        helper.make_tensor_value_info("batched_point_coords", TensorProto.FLOAT, [1, 1, "n", 2]),
        helper.make_tensor_value_info("batched_point_labels", TensorProto.FLOAT, [1, 1, "n"]),
        helper.make_tensor_value_info("orig_im_size", TensorProto.INT64, [2]),
    ]


def iou_output(values, shape):
    init = numpy_helper.from_array(np.array(values, np.float32).reshape(shape), "iou_values")
    node = helper.make_node("Identity", ["iou_values"], ["iou_predictions"])
    info = helper.make_tensor_value_info("iou_predictions", TensorProto.FLOAT, shape)
    return init, node, info


def echo_decoder_model(path):
    """Three planes of one row each: the coordinates, labels and image size it was sent, then
    the plane's index; the predicted IoU is [0.8, 0.9, 0.9]."""
    row = np.array([1, 1, 1, 1, -1], np.int64)
    inits = [numpy_helper.from_array(row, "row")]
    nodes = [
        helper.make_node("Reshape", ["batched_point_coords", "row"], ["coords_row"]),
        helper.make_node("Reshape", ["batched_point_labels", "row"], ["labels_row"]),
        helper.make_node("Cast", ["orig_im_size"], ["size_float"], to=TensorProto.FLOAT),
        helper.make_node("Reshape", ["size_float", "row"], ["size_row"]),
        helper.make_node("Concat", ["coords_row", "labels_row", "size_row"], ["echo"], axis=4),
    ]
    planes = []
    for k in range(3):
        inits.append(numpy_helper.from_array(np.full([1, 1, 1, 1, 1], k, np.float32), f"index{k}"))
        nodes.append(helper.make_node("Concat", ["echo", f"index{k}"], [f"plane{k}"], axis=4))
        planes.append(f"plane{k}")
    nodes.append(helper.make_node("Concat", planes, ["output_masks"], axis=2))
    init, node, iou = iou_output([0.8, 0.9, 0.9], [1, 1, 3])
    inits.append(init)
    nodes.append(node)
    outputs = [helper.make_tensor_value_info("output_masks", TensorProto.FLOAT, [1, 1, 3, 1, "k"]),
               iou]
    save(helper.make_graph(nodes, "echo_decoder", decoder_inputs(), outputs, inits), path)


def fill_decoder_model(path):
    """Masks [1, 3, 256, 256] with plane k filled with k; the best IoU is at index 5."""
    inits = [numpy_helper.from_array(np.arange(3, dtype=np.float32).reshape([1, 3, 1, 1]), "fills"),
             numpy_helper.from_array(np.array([1, 3, 256, 256], np.int64), "mask_shape")]
    nodes = [helper.make_node("Expand", ["fills", "mask_shape"], ["output_masks"])]
    init, node, iou = iou_output([0.1, 0.2, 0.3, 0.4, 0.5, 0.9], [1, 6])
    inits.append(init)
    nodes.append(node)
    outputs = [helper.make_tensor_value_info("output_masks", TensorProto.FLOAT, [1, 3, 256, 256]),
               iou]
    save(helper.make_graph(nodes, "fill_decoder", decoder_inputs(), outputs, inits), path)


def main():
    out = pathlib.Path(sys.argv[1])
    birefnet = out / "models" / "birefnet"
    matte_model(birefnet / "matte.onnx")
    (birefnet / "manifest.json").write_text(json.dumps({
        "id": "birefnet-lite-v1", "modelFile": "matte.onnx", "inputWidth": 8, "inputHeight": 8,
        "outputActivation": "none", "mean": [0, 0, 0], "std": [1, 1, 1],
        "source": "test stand-in", "license": "test"}, indent=2))
    sam = out / "models" / "efficientsam"
    encoder_model(sam / "encoder.onnx")
    decoder_model(sam / "decoder.onnx")
    (sam / "manifest.json").write_text(json.dumps({
        "id": "efficientsam-ti-v1", "encoderFile": "encoder.onnx", "decoderFile": "decoder.onnx",
        "maxInputDimension": 16}, indent=2))
    extra = out / "extra"
    matte_model(extra / "slow.onnx", slow=True)
    matte_model(extra / "int64.onnx", output_type=TensorProto.INT64)
    (extra / "broken.onnx").write_bytes(b"not an onnx model")
    conv_matte_model(extra / "conv.onnx")
    matte_model(extra / "half.onnx", half=True)
    matte_model(extra / "flat.onnx", flat=True)
    matte_model(extra / "flat_half.onnx", half=True, flat=True)
    echo_decoder_model(extra / "echo_decoder.onnx")
    fill_decoder_model(extra / "fill_decoder.onnx")
    return 0


if __name__ == "__main__":
    sys.exit(main())
