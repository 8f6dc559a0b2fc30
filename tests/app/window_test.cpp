// The main window under a virtual X display (the test is run through xvfb-run).
#include "app/main_window.h"

#include <gtkmm/init.h>

#include <gtest/gtest.h>

#include "service/home_page.h"
#include "service/test_client.h"

namespace tolvanor::app {
namespace {

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check()) << "no display; run under xvfb-run";
    Gtk::init_gtkmm_internals();
  }
  void SetUp() override {
    service_.ServicePort = testing::FreePort();
    service_.ServerThreadPoolCount = 2;
    // a plain answer tells the service runs
    service_.SetRequestIntake([](const service::TVORADIServiceSynPooler&, service::RequestContext& c) {
      c.outBody = service::kBuiltInHomePage;
      return 200;
    });
    port_ = static_cast<std::uint16_t>(service_.ServicePort);
  }
  // Lets GTK process what is pending (showing, signals, drawing).
  static void Pump() {
    while (g_main_context_iteration(nullptr, false)) {
    }
  }
  std::unique_ptr<TForm2> MakeForm() {
    return std::make_unique<TForm2>(service_, [this](TForm2&, const std::string& m) { reported_.push_back(m); });
  }

  service::TVORADIServiceSynPooler service_;
  std::uint16_t port_ = 0;
  std::vector<std::string> reported_;
};

TEST_F(WindowTest, LayoutAsDeclared) {
  auto form = MakeForm();
  EXPECT_EQ(form->get_title(), "Tolvanor");
  int w = 0, h = 0;
  form->get_default_size(w, h);
  EXPECT_EQ(w, 346);
  EXPECT_EQ(h, 118);
  EXPECT_TRUE(form->Switch.get_active());
  EXPECT_EQ(form->Label1.get_text(), "Servidor Ativo");
  form->Label1.get_size_request(w, h);
  EXPECT_EQ(w, 217);
  EXPECT_EQ(h, 25);
  EXPECT_FALSE(service_.Active());  // nothing starts before the window is shown

  form->present();
  Pump();
  auto* area = form->get_child();
  ASSERT_NE(area, nullptr);
  double x = 0, y = 0;
  ASSERT_TRUE(form->Label1.translate_coordinates(*area, 0, 0, x, y));
  EXPECT_EQ(x, 8);
  EXPECT_EQ(y, 16);
  EXPECT_EQ(area->get_width(), 346);
  EXPECT_EQ(area->get_height(), 118);
}

TEST_F(WindowTest, ShowingStartsTheServiceAndTheSwitchFollows) {
  auto form = MakeForm();
  form->present();
  Pump();
  EXPECT_TRUE(service_.Active());
  EXPECT_EQ(form->Label1.get_text(), "Servidor Ativo");
  EXPECT_EQ(testing::Get(port_, "/").result_int(), 200);

  form->Switch.set_active(false);
  Pump();
  EXPECT_FALSE(service_.Active());
  EXPECT_EQ(form->Label1.get_text(), "Servidor Inativo");
  EXPECT_EQ(testing::ListenerCount(port_), 0);

  form->Switch.set_active(true);
  Pump();
  EXPECT_TRUE(service_.Active());
  EXPECT_EQ(form->Label1.get_text(), "Servidor Ativo");
  EXPECT_EQ(testing::Get(port_, "/").result_int(), 200);  // same port again

  // Port taken while off: switching on fails silently and the label tells the truth.
  form->Switch.set_active(false);
  Pump();
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor taken(ioc, boost::asio::ip::tcp::endpoint(boost::asio::ip::tcp::v4(), port_));
  form->Switch.set_active(true);
  Pump();
  EXPECT_FALSE(service_.Active());
  EXPECT_TRUE(form->Switch.get_active());
  EXPECT_EQ(form->Label1.get_text(), "Servidor Inativo");
  EXPECT_TRUE(reported_.empty());

  // Closing the window stops the listener.
  taken.close();
  form->Switch.set_active(false);
  form->Switch.set_active(true);
  Pump();
  ASSERT_TRUE(service_.Active());
  form->close();
  Pump();
  EXPECT_FALSE(service_.Active());
  EXPECT_EQ(testing::ListenerCount(port_), 0);
}

TEST_F(WindowTest, StartFailureAtShowIsReportedAndLeavesTheInitialLabel) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor taken(ioc, boost::asio::ip::tcp::endpoint(boost::asio::ip::tcp::v4(), port_));
  auto form = MakeForm();
  form->present();
  Pump();
  EXPECT_FALSE(service_.Active());
  EXPECT_EQ(form->Label1.get_text(), "Servidor Ativo");
  ASSERT_EQ(reported_.size(), 1u);
  EXPECT_NE(reported_[0].find("Address already in use"), std::string::npos) << reported_[0];
  EXPECT_TRUE(form->get_visible());  // the window stays open
}

}  // namespace
}  // namespace tolvanor::app
