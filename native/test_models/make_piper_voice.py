#!/usr/bin/python3
"""Writes a tiny Piper voice for the tests: OUT_DIR/model.onnx and tokens.txt.

Usage: make_piper_voice.py OUT_DIR [BARE_FILE]

With BARE_FILE it also writes the same graph without the metadata, as a
Piper voice's .onnx comes from its makers (the settings in its .onnx.json).

The graph has a Piper voice's inputs and output and the metadata sherpa-onnx
reads to treat it as one; it answers one silent sample per phoneme id, so it
says nothing but runs the whole way through the library.
"""
import os
import sys

import onnx
from onnx import TensorProto, helper

SAMPLE_RATE = 22050
# Piper's padding, start, end and word-gap symbols, the clause punctuation and
# the letters espeak-ng writes for a few English words.
SYMBOLS = ["_", "^", "$", " ", "!", ",", ".", ":", ";", "?"] + list("abdefghijklmnoprstuvwxz") + list("ɐɑɔəɛɜɪʊʌæŋɹɾʃθðˈˌː")


def make_graph(with_metadata=True):
    x = helper.make_tensor_value_info("x", TensorProto.INT64, [1, "phonemes"])
    x_length = helper.make_tensor_value_info("x_length", TensorProto.INT64, [1])
    scales = helper.make_tensor_value_info("scales", TensorProto.FLOAT, [3])
    y = helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, 1, "samples"])
    nodes = [
        helper.make_node("Cast", ["x"], ["ids"], to=TensorProto.FLOAT),
        helper.make_node("Constant", [], ["zero"], value=helper.make_tensor("zero", TensorProto.FLOAT, [], [0.0])),
        helper.make_node("Mul", ["ids", "zero"], ["silence"]),
        helper.make_node("Constant", [], ["axis"], value=helper.make_tensor("axis", TensorProto.INT64, [1], [1])),
        helper.make_node("Unsqueeze", ["silence", "axis"], ["y"]),
    ]
    graph = helper.make_graph(nodes, "piper-test-voice", [x, x_length, scales], [y])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    metadata = {
        "model_type": "vits",
        "comment": "piper",
        "language": "English",
        "voice": "en-us",
        "has_espeak": "1",
        "n_speakers": "1",
        "sample_rate": str(SAMPLE_RATE),
    }
    if with_metadata:
        onnx.helper.set_model_props(model, metadata)
    onnx.checker.check_model(model)
    return model


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    onnx.save(make_graph(), os.path.join(out_dir, "model.onnx"))
    with open(os.path.join(out_dir, "tokens.txt"), "w", encoding="utf-8") as f:
        for token_id, symbol in enumerate(SYMBOLS):
            f.write(f"{symbol} {token_id}\n")
    if len(sys.argv) > 2:
        onnx.save(make_graph(with_metadata=False), sys.argv[2])


if __name__ == "__main__":
    main()
