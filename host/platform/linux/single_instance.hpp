// One copy of the program per user and display: the first start holds an
// abstract Unix socket; a later start connects to it, asks the running copy
// to come forward, and ends.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/outcome.hpp"

namespace parsolet {

class SingleInstance {
public:
    enum class Role { Primary, HandedOver };

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Claims `name`. When another copy of the same user holds it, tells that
    // copy "relaunch" and answers HandedOver with no instance.
    static Outcome<std::pair<Role, std::unique_ptr<SingleInstance>>> claim(const std::string& name);

    // Serves hand-overs on the UI thread's main context from now on.
    void serve(std::function<void()> on_relaunch);

private:
    explicit SingleInstance(int fd) : fd_(fd) {}
    static int on_connection(int fd, unsigned condition, void* self);

    int fd_;
    unsigned source_ = 0;
    std::function<void()> on_relaunch_;
};

// The socket's name: the identifier, the user and the display.
std::string single_instance_name(const std::string& identifier, unsigned uid, const char* display);

}  // namespace parsolet
