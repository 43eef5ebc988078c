#pragma once
// Umbrella header: every public header of the core library.

#include "Core/Noise/Karus.h"
#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/RozudavCircuit/GateType.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"
#include "Utils/NumberText.h"
#include "Operators/CommutingGroups.h"
#include "Operators/DenseMatrixFwd.h"
#include "Operators/Hamiltonian.h"
#include "Operators/MatrixToPauli.h"
#include "Operators/OperatorMatrix.h"
#include "Operators/PauliEvolution.h"
#include "Operators/PauliKey.h"
#include "Operators/PauliOperator.h"
#include "Operators/PauliTerm.h"
#include "Operators/SequenceTree.h"
