#pragma once
// Umbrella header: every public header of the core library.

#include "Core/Noise/Karus.h"
#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/RozudavCircuit/GateType.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"
#include "Utils/NumberText.h"
#include "Core/Noise/NoiseModel.h"
#include "Core/Noise/NoiseUtils.h"
#include "Core/Noise/RozudavError.h"
#include "Core/Noise/StandardChannels.h"
#include "Core/RozudavCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"
#include "Core/RozudavCircuit/GateUnitaryMatrix/GateUnitaryMatrixUtils.h"
