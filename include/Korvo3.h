#pragma once
// Umbrella header: every public header of the core library.

#include "Core/Noise/Karus.h"
#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/RozudavCircuit/GateType.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"
#include "Utils/NumberText.h"
#include "Core/RozudavCircuit/RozudavRegister.h"
#include "Core/RozudavCircuit/QMeasure.h"
#include "Core/RozudavCircuit/ConditionChecker.h"
#include "Core/RozudavCircuit/ProgramNodes.h"
#include "Core/RozudavCircuit/QCircuit.h"
#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavCircuit/OperationHandler.h"
#include "Core/RozudavCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"
#include "Core/RozudavCircuit/GateUnitaryMatrix/GateUnitaryMatrixUtils.h"
