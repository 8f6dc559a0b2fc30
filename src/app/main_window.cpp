#include "app/main_window.h"

#include <cstdlib>
#include <iostream>

namespace tolvanor::app {

namespace {
constexpr const char* kActive = "Servidor Ativo";
constexpr const char* kInactive = "Servidor Inativo";
}  // namespace

TForm2::TForm2(service::TVORADIServiceSynPooler& service, StartErrorReporter reportStartError)
    : service_(service), reportStartError_(std::move(reportStartError)) {
  set_title("Tolvanor");
  set_default_size(346, 118);
  set_resizable(false);

  Label1.set_name("Label1");
  Label1.set_text(kActive);
  Label1.set_size_request(217, 25);
  Label1.set_xalign(0.0f);
  auto css = Gtk::CssProvider::create();
  css->load_from_data("#Label1 { font-size: 20px; }");
  Label1.get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  Switch.set_name("Switch");
  Switch.set_active(true);

  area_.put(Label1, 8, 16);
  area_.put(Switch, 250, 16);
  set_child(area_);

  signal_show().connect(sigc::mem_fun(*this, &TForm2::FormShow));
  Switch.property_active().signal_changed().connect(sigc::mem_fun(*this, &TForm2::SwitchSwitch));
  signal_close_request().connect(sigc::mem_fun(*this, &TForm2::FormCloseRequest), false);
}

// The service starts when the window first appears, as the switch says. A failure is shown
// but leaves the label as it was.
void TForm2::FormShow() {
  if (shown_) return;
  shown_ = true;
  try {
    service_.SetActive(Switch.get_active());
  } catch (const std::exception& e) {
    if (reportStartError_) reportStartError_(*this, e.what());
  }
}

// A failure here is silent on purpose; the label tells the service's real state.
void TForm2::SwitchSwitch() {
  try {
    service_.SetActive(Switch.get_active());
  } catch (...) {
  }
  Label1.set_text(service_.Active() ? kActive : kInactive);
}

bool TForm2::FormCloseRequest() {
  service_.SetActive(false);  // the listener goes before the program ends
  return false;
}

void TForm2::ShowStartError(TForm2& form, const std::string& message) {
  std::cerr << "tolvanor: cannot start the service: " << message << std::endl;
  form.dialog_ = std::make_unique<Gtk::MessageDialog>(form, message, false, Gtk::MessageType::ERROR,
                                                      Gtk::ButtonsType::OK, true);
  form.dialog_->set_title("Tolvanor");
  form.dialog_->signal_response().connect([&form](int) { form.dialog_->hide(); });
  form.dialog_->show();
}

bool DisplayAvailable() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) return false;
  return gtk_init_check();
}

int RunWindow(service::TVORADIServiceSynPooler& service) {
  auto app = Gtk::Application::create("org.tolvanor.Server", Gio::Application::Flags::NON_UNIQUE);
  std::unique_ptr<TForm2> form;
  app->signal_activate().connect([&] {
    form = std::make_unique<TForm2>(service, &TForm2::ShowStartError);
    app->add_window(*form);
    form->present();
  });
  char name[] = "tolvanor";
  char* argv[] = {name, nullptr};
  int status = app->run(1, argv);
  service.SetActive(false);
  return status;
}

}  // namespace tolvanor::app
