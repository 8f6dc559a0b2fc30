// The main window: one switch that starts and stops the service and one label that tells
// whether it runs. Everything here runs on the GUI thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <gtkmm.h>

#include "service/service_host.h"

namespace tolvanor::app {

class TForm2 : public Gtk::Window {
 public:
  // Called with the message of a start failure when the window is first shown.
  using StartErrorReporter = std::function<void(TForm2& form, const std::string& message)>;

  TForm2(service::TVORADIServiceSynPooler& service, StartErrorReporter reportStartError);

  Gtk::Switch Switch;  // on at start
  Gtk::Label Label1;   // "Servidor Ativo" / "Servidor Inativo"

  // Writes the message to standard error and shows it in a dialog over the window.
  static void ShowStartError(TForm2& form, const std::string& message);

 private:
  void FormShow();
  void SwitchSwitch();
  bool FormCloseRequest();

  service::TVORADIServiceSynPooler& service_;
  StartErrorReporter reportStartError_;
  Gtk::Fixed area_;
  bool shown_ = false;
  std::unique_ptr<Gtk::MessageDialog> dialog_;
};

// True when a display can be opened (initialises GTK when it can).
bool DisplayAvailable();

// Runs the GUI until the window is closed; the service is stopped before it returns.
int RunWindow(service::TVORADIServiceSynPooler& service);

}  // namespace tolvanor::app
