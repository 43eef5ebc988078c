/*
 * Exposes Kraus to Python, taking its operators as Matrix objects or as arrays, singly or in
 * lists. A list passes through the caster defined here, which tells a list of operators from a
 * single bare array, and each operator is then checked for finite values before a Kraus is built
 * or extended. Members shared with other channel classes are added by separate functions, called
 * between the chains of this class. The constructors and the push methods follow the same path of
 * convert, check and store, so a refused operator is never stored.
 */
#include <pybind11/eigen.h>
#include <pybind11/stl.h>

#include <string>
#include <utility>
#include <vector>

#include "RozudavInformation/Kraus.h"
#include "brisane/ArrayRoom.h"
#include "brisane/BrisaneBindings.h"
#include "brisane/ChannelBindings.h"

namespace brisane_bindings {

// A list of operators (arrays or Matrix objects). A bare two-dimensional
// array is one operator, never a list of its rows (each a column operator,
// none when it has no rows): the list forms refuse it, and it reaches the
// single-operator form.
template <class Operator>
struct OperatorList {
  // In the order given by the caller. An empty list is allowed and gives no items.
  std::vector<Operator> items;
};

using OperatorArrays = OperatorList<Eigen::MatrixXcd>;
using OperatorMatrices = OperatorList<CMatrix>;

}  // namespace brisane_bindings

namespace pybind11::detail {
// The wrapper type is what brings this caster into play; a plain std::vector argument would use
// pybind11's list caster directly and skip the test on the number of dimensions.
template <class Operator>
struct type_caster<brisane_bindings::OperatorList<Operator>> {
  using List = std::vector<Operator>;
  PYBIND11_TYPE_CASTER(brisane_bindings::OperatorList<Operator>,
                       const_name("list[") + make_caster<Operator>::name + const_name("]"));
  bool load(handle source, bool convert) {
    // Only numpy arrays are tested, so a Python list of arrays goes on. An array of three
    // dimensions goes on too: shape (2, 4, 4) is read along its first axis as two 4 by 4
    // operators. One of shape (4, 4) is refused here.
    if (isinstance<array>(source) && reinterpret_borrow<array>(source).ndim() <= 2) return false;
    make_caster<List> items;
    // The operators' copies, asked for before the conversion makes them.
    const Korvo3::HeldAsk room =
        brisane_bindings::room_for_arrays(source, "a copy of the operators' arrays given");
    // One element that does not convert fails the whole list, and pybind11 then tries the next
    // overload. The room asked for above is a local object, so it ends with this function on this
    // path as well.
    if (!items.load(source, convert)) return false;
    // Moving the vector keeps a single set of operators in memory, which is what the room was
    // asked for.
    value.items = cast_op<List&&>(std::move(items));
    return true;
  }
};
}  // namespace pybind11::detail

namespace brisane_bindings {

using namespace Korvo3::RozudavInformation;

namespace {

// Returns its own argument so that the check can sit inside a constructor call. The result is a
// reference to the caller's matrix and must not outlive it. Both overloads have to stay above
// finite_operators, because the call in that template finds the one for Eigen matrices only if it
// is declared earlier.
const Eigen::MatrixXcd& finite_operator(const std::string& argument, const Eigen::MatrixXcd& matrix) {
  require_finite(argument, matrix);
  return matrix;
}

const CMatrix& finite_operator(const std::string& argument, const CMatrix& matrix) {
  // A Matrix object is checked through its dense form and then passed on as it was.
  require_finite(argument, matrix.dense());
  return matrix;
}

// The list itself, once each operator is checked; the name of a refused one
// carries its position.
template <class Operator>
const std::vector<Operator>& finite_operators(const std::string& argument, const std::vector<Operator>& operators) {
  // Positions count from 0, so the third operator of "left" is reported as "left[2]". An empty
  // list goes through without a check.
  for (size_t k = 0; k < operators.size(); ++k) finite_operator(argument + "[" + std::to_string(k) + "]", operators[k]);
  return operators;
}

}  // namespace

// Within each group of overloads the Matrix form is registered before the array form. An empty
// list fits both and therefore takes the Matrix form.
void register_kraus(py::class_<Kraus>& cls) {
  static constexpr const char* kOneList =
      "\n@brief Construct a Kraus object based on a list of operators (an array of 2D matrices)..\n@detail The left "
      "operator list of the generated Kraus object is constructed from the input array of matrices, while the "
      "right operator list is empty\n@param left a kraus operator list\n            ";
  static constexpr const char* kOneListOfArrays =
      "\n@brief Construct a Kraus object based on a list of operators (an array of 2D matrices)..\n@detail The left "
      "operator list of the generated Kraus object is constructed from the input array of matrices, while the "
      "right operator list is empty\n@param right a kraus operator list\n            ";
  static constexpr const char* kTwoLists =
      "\n@brief Construct a Kraus object based on two lists of operators (arrays of 2D matrices).\n@detail The left "
      "operator list of the generated Kraus object is constructed from the first input array, and the right "
      "operator list is constructed from the second input array.\n@param left a kraus operator list for left "
      "operator list of the generated Kraus object\n@param right a kraus operator list for right operator list of "
      "the generated Kraus object\n            ";
  static constexpr const char* kOneOperator =
      "\n@brief Construct a Kraus object based on a single operator (a 2D matrix).\n@detail The left operator list "
      "of the generated Kraus object is constructed from the input. The right operator list of the generated Kraus "
      "object is empty.\n@param matrix a single operator (a 2D matrix)\n            ";
  static constexpr const char* kLeftPush =
      "\n@brief Add the data from a Matrix object to the end of the left operator list inside a Kraus object\n"
      "@param val a Matrix object\n            ";
  static constexpr const char* kRightPush =
      "\n@brief Add the data from a Matrix object to the end of the right operator list inside a Kraus object\n"
      "@param val a Matrix object\n            ";

  cls.def(py::init<>(), "\n@brief Default constructor, generates a Kraus object with no elements\n            ")
      .def(py::init([](const OperatorMatrices& left) { return Kraus(finite_operators("left", left.items)); }),
           py::arg("left"), kOneList)
      .def(py::init([](const OperatorArrays& left) { return Kraus(finite_operators("left", left.items)); }),
           py::arg("left"), kOneListOfArrays)
      .def(py::init([](const OperatorMatrices& left, const OperatorMatrices& right) {
             // Both lists are checked before the constructor runs. C++ leaves open which argument
             // is evaluated first, so when both hold a refused operator, either name may be the
             // one reported.
             return Kraus(finite_operators("left", left.items), finite_operators("right", right.items));
           }),
           py::arg("left"), py::arg("right"), kTwoLists)
      .def(py::init([](const OperatorArrays& left, const OperatorArrays& right) {
             return Kraus(finite_operators("left", left.items), finite_operators("right", right.items));
           }),
           py::arg("left"), py::arg("right"), kTwoLists)
      .def(py::init([](const Converted<Eigen::MatrixXcd>& matrix) {
             // A bare array of two dimensions ends up here after the list forms above have refused
             // it.
             return Kraus(finite_operator("matrix", matrix.value));
           }),
           py::arg("matrix"), kOneOperator)
      .def(py::init([](const CMatrix& matrix) { return Kraus(finite_operator("matrix", matrix)); }), py::arg("matrix"),
           kOneOperator);
  // These helpers add to the same class object, so the chain is broken here and taken up again
  // afterwards. Moving the call would change the order in which the members are registered.
  def_kraus_conversions(cls);
  cls.def("__str__", [](const Kraus& self) { return self.to_string(true); })
      .def("__eq__", &Kraus::is_equal_with, py::arg("other"), py::is_operator(),
           "\n@brief Equality check. Determine if the internal data of two Kraus objects are equal.\n@param Kraus "
           "another Kraus object\n\n@return Bool if they are same, return true.\n            ");
  def_kraus_evolve(cls);
  def_kraus_dimensions(cls);
  cls.def("left", &Kraus::left,
          "\n@brief Retrieve the list of left operators inside a Kraus object\n\n@return the list of left operators "
          "inside a Kraus object\n            ")
      .def("right", &Kraus::right,
           "\n@brief Retrieve the list of right operators inside a Kraus object\n\n@return the list of right "
           "operators inside a Kraus object\n            ")
      .def("clear", &Kraus::clear, "\n@brief Clear the data in Kraus object\n            ")
      .def("append", &Kraus::append, py::arg("other"),
           "\n@brief Append the internal data of another Kraus object to the end of the current Kraus object's "
           "internal data\n@param other another Kraus object\n            ")
      .def(
          "left_push_back",
          [](Kraus& self, const CMatrix& val) { self.push_back(finite_operator("val", val), Kraus::LEFT); },
          py::arg("val"), kLeftPush)
      .def(
          "left_push_back",
          [](Kraus& self, Converted<Eigen::MatrixXcd> val) {
            // The check must come before the move below, which leaves val without its data.
            // Refusing the operator at this point also leaves the Kraus object unchanged.
            finite_operator("val", val.value);
            // The argument is taken by value so that its storage can be moved into the new Matrix,
            // sparing a copy of the operator. The constant picks the list it is added to.
            self.emplace_back(CMatrix(std::move(val.value)), Kraus::LEFT);
          },
          py::arg("val"), kLeftPush)
      .def(
          "right_push_back",
          [](Kraus& self, const CMatrix& val) { self.push_back(finite_operator("val", val), Kraus::RIGHT); },
          py::arg("val"), kRightPush)
      .def(
          "right_push_back",
          [](Kraus& self, Converted<Eigen::MatrixXcd> val) {
            // As on the left side, the values are checked while val still owns them and before the
            // right list is touched.
            finite_operator("val", val.value);
            self.emplace_back(CMatrix(std::move(val.value)), Kraus::RIGHT);
          },
          py::arg("val"), kRightPush);
}

}  // namespace brisane_bindings
