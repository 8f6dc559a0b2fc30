// TDWParams: the ordered list of parameters of one request or reply, with its list text,
// its reader and its binary stream form.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "wire/cripto.h"
#include "wire/json_param.h"
#include "wire/types.h"

namespace tolvanor::wire {

class TDWParams {
 public:
  TJsonMode JsonMode = TJsonMode::jmDataware;
  TEncodeSelect Encoding = TEncodeSelect::esUtf8;
  TCripto Cripto;  // handed to every parameter on Add

  TDWParams() = default;
  TDWParams(TDWParams&&) noexcept = default;
  TDWParams& operator=(TDWParams&&) noexcept = default;

  int Count() const { return static_cast<int>(items_.size()); }
  // Takes the list's Encoding, JsonMode and cipher settings; returns the index.
  int Add(TJSONParam param);
  // An odIN text parameter: the same as a new parameter of the list's charset given the name
  // (SetParamName), the direction and the text (SetAsString), then added. It is built only
  // when something reads it (by index, by a name that matches, or the whole list): requests
  // carry headers that nothing reads, and building a parameter costs more than the rest of a
  // small request. Returns the index.
  int AddText(std::string name, std::string text);
  // A new parameter of the list's charset, named through the name setter, with AsString set
  // when value is not empty; added, and returned.
  TJSONParam& CreateParam(std::string_view name, std::string_view value = {});

  // Borrowed references, valid until the item is deleted. Nothing (nullptr) when out of
  // range, or when no item has the name as ParamName or Alias (ignoring case).
  TJSONParam* Items(int index);
  const TJSONParam* Items(int index) const;
  TJSONParam* ItemsString(std::string_view name);
  const TJSONParam* ItemsString(std::string_view name) const;
  // The same look-ups for code that needs the parameter: raise InvalidDWParam when absent.
  TJSONParam& Param(int index);
  TJSONParam& Param(std::string_view name);

  // Out of range, or not in the list: ignored.
  void Delete(int index);
  void Delete(const TJSONParam* param);
  void ClearList();
  // Empties this list, then adds a copy (TJSONParam::CopyFrom) of every source item.
  void CopyFrom(const TDWParams& source);

  int CountInParams() const;   // odIN or odINOUT
  int CountOutParams() const;  // odOUT or odINOUT
  bool ParamsReturn() const;   // any odOUT or odINOUT
  void SetCriptOptions(bool use, std::string_view key);  // items present only

  // The list text: every item but ovUnknown ones in the list's mode, joined by ", "; "null"
  // when nothing is written. No brackets.
  std::string ToJSON();
  // Appends the parameters of a list text (elements read by member position). Empty text or
  // "null" adds nothing; malformed JSON raises JsonSyntaxError and adds nothing. The binary
  // request form (database parameters in component-streaming form) is refused.
  void FromJSON(std::string_view text, bool binaryRequest = false);

  // Binary parameter stream: 20-byte header, then one record per parameter that passes the
  // filter. Loading reads from the start; a size mismatch raises InvalidStream, a stream that
  // ends inside a record StreamReadError (records read before it stay).
  std::string SaveToStream(TDWParamExpType filter = TDWParamExpType::tdwpxt_All);
  void LoadFromStream(std::string_view stream, TDWParamExpType filter = TDWParamExpType::tdwpxt_All);

  // Empties the list, then one parameter per database parameter.
  void LoadFromParams(const std::vector<TDBParamValue>& params);

 private:
  friend void AppendParams(std::string& out, TDWParams& params, bool take);

  // What AddText was given, and the list's settings when it was added.
  struct PendingText {
    std::string name;
    std::string text;
    TEncodeSelect encoding;
    TJsonMode jsonMode;
    TCripto cripto;
  };
  struct Item {
    std::unique_ptr<TJSONParam> param;     // null until an AddText parameter is built
    std::unique_ptr<PendingText> pending;  // set until then
    TObjectDirection Direction() const { return param ? param->ObjectDirection() : TObjectDirection::odIN; }
  };
  // The item's parameter, built now if it was not yet.
  static TJSONParam& Built(Item& item);

  // Owned items at stable addresses, so references handed out survive later additions.
  std::vector<Item> items_;
};

// The output parameters of a reply: items with direction odOUT or odINOUT (ovUnknown ones
// left out), each in its own mode, joined by ", "; "null" when that is blank.
std::string GetParamsReturn(TDWParams& params);
// The same appended to `out`, each value copied once (a large result).
void AppendParamsReturn(std::string& out, TDWParams& params);
// The same for a list whose values are no longer needed (the reply being composed): a large
// value is moved into `out` rather than copied (TJSONParam::TakeJSON), leaving it null.
void TakeParamsReturn(std::string& out, TDWParams& params);
void AppendParams(std::string& out, TDWParams& params, bool take);

}  // namespace tolvanor::wire
