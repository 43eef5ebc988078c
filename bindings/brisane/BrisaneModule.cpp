#include <exception>
#include <new>
#include <stdexcept>

#include "RozudavInformation/Chi.h"
#include "RozudavInformation/Choi.h"
#include "RozudavInformation/DensityMatrix.h"
#include "RozudavInformation/Kraus.h"
#include "RozudavInformation/PTM.h"
#include "RozudavInformation/StateVector.h"
#include "RozudavInformation/SuperOp.h"
#include "RozudavInformation/Unitary.h"
#include "brisane/BrisaneBindings.h"
#include "common/ModuleEntry.h"
#include "common/NumpyApi.h"
#include "common/VersionMatcherExport.h"

namespace py = pybind11;

namespace {

// The library's refusals reach Python as RuntimeError with their text, an
// out-of-range lookup as IndexError, a result that overflows the doubles
// (std::range_error) as ValueError, exhaustion as MemoryError; the binding
// library's own errors keep their translation. Local to this module, so the
// other modules keep theirs.
void translate_core_errors(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const py::builtin_exception&) {
    throw;
  } catch (const std::out_of_range& e) {
    PyErr_SetString(PyExc_IndexError, e.what());
  } catch (const std::range_error& e) {
    PyErr_SetString(PyExc_ValueError, e.what());
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
}

void brisane_module_init(py::module_& m) {
  using namespace brisane_bindings;
  korvo_python::take_numpy_api("brisane");
  py::register_local_exception_translator(&translate_core_errors);
  register_distances(m);
  // pybind11 fixes a signature's text when the function is added, naming a
  // class not yet created by its C++ name: all class objects come first.
  py::class_<CMatrix> matrix(m, "Matrix");
  py::class_<ri::RozudavChannel>(m, "RozudavChannel");
  py::class_<ri::Chi> chi(m, "Chi");
  py::class_<ri::Choi> choi(m, "Choi");
  py::class_<ri::SuperOp> superop(m, "SuperOp");
  py::class_<ri::PTM> ptm(m, "PTM");
  py::class_<ri::Kraus> kraus(m, "Kraus");
  register_system_type(m);
  py::class_<ri::Unitary> unitary(m, "Unitary");
  py::class_<ri::DensityMatrix> density_matrix(m, "DensityMatrix");
  py::class_<ri::StateVector> state_vector(m, "StateVector");

  register_matrix(matrix);
  register_chi(chi);
  register_choi(choi);
  register_superop(superop);
  register_ptm(ptm);
  register_kraus(kraus);
  register_unitary(unitary);
  register_density_matrix(density_matrix);
  register_state_vector(state_vector);
}

}  // namespace

extern "C" PYBIND11_EXPORT PyObject* PyInit_brisane() {
  static PyModuleDef definition{};
  return korvo_python::module_entry("brisane", nullptr, definition, &brisane_module_init);
}
