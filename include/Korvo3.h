#pragma once
// Umbrella header: every public header of the core library.

#include "Core/Noise/Karus.h"
#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/RozudavCircuit/GateType.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"
#include "Utils/NumberText.h"
#include "Core/RozudavMachine/CPUQVM/CPUAvx2.h"
#include "Core/RozudavMachine/CPUQVM/ParallelLoop.h"
#include "Core/RozudavMachine/CPUQVM/QStateCPU.h"
#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"
