#pragma once

#include <variant>

namespace Korvo3 {

class QGate;
class QCircuit;
class Karus;
class QMeasure;
class QProg;

// Alternative order is relied on by walkers and drawings: keep it.
using QCircuitNode = std::variant<QGate, QCircuit>;
using QProgNode = std::variant<QGate, QCircuit, Karus, QMeasure, QProg>;
// A flattened operation has the same alternatives as a program node.
using QProgOperation = QProgNode;
// What the ElvanIR compiler hands to a program.
using CollectorNode = std::variant<QGate, QMeasure, QCircuit>;

}  // namespace Korvo3
