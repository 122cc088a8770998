// Deterministic doubles of the platform ports for the host's tests: nothing
// runs until the test says so.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop_services.hpp"
#include "platform/http.hpp"
#include "platform/threads.hpp"
#include "platform/windows.hpp"

namespace parsolet::fake {

// Work handed to a fake thread waits in a queue until run_all().
class WorkQueue {
public:
    std::size_t run_all() {
        std::size_t count = 0;
        while (!queue_.empty()) {
            auto work = std::move(queue_.front());
            queue_.pop_front();
            work();
            ++count;
        }
        return count;
    }
    std::size_t pending() const { return queue_.size(); }

protected:
    void enqueue(std::function<void()> work) { queue_.push_back(std::move(work)); }

private:
    std::deque<std::function<void()>> queue_;
};

class UiThread final : public parsolet::UiThread, public WorkQueue {
public:
    void post(std::function<void()> work) override { enqueue(std::move(work)); }
};

class TaskRunner final : public parsolet::TaskRunner, public WorkQueue {
public:
    void run(std::function<void()> work) override { enqueue(std::move(work)); }
};

class HttpClient final : public parsolet::HttpClient {
public:
    struct Call {
        HttpRequest request;
        std::shared_ptr<CancelFlag> cancel;
        std::function<void(Outcome<HttpResponse>)> done;
    };
    void perform(HttpRequest request, std::shared_ptr<CancelFlag> cancel,
                 std::function<void(Outcome<HttpResponse>)> done) override {
        calls.push_back(Call{std::move(request), std::move(cancel), std::move(done)});
    }
    std::vector<Call> calls;
};

class UrlOpener final : public parsolet::UrlOpener {
public:
    void open(const std::string& url, std::function<void(Outcome<void>)> done) override {
        opened.push_back(url);
        done({});
    }
    std::vector<std::string> opened;
};

class ClipboardText final : public parsolet::ClipboardText {
public:
    void read_text(std::function<void(std::optional<std::string>)> done) override { done(text); }
    std::optional<std::string> text;
};

class WindowSystem final : public parsolet::WindowSystem {
public:
    Outcome<void> create_window(const WindowSpec& spec) override {
        if (has_window(spec.label)) return fail("a window labelled `" + spec.label + "` already exists");
        created.push_back(spec);
        return {};
    }
    bool has_window(const std::string& label) const override {
        for (const WindowSpec& spec : created) {
            if (spec.label == label) return true;
        }
        return false;
    }
    Outcome<void> set_title(ViewId view, const std::string& title) override {
        titles[view] = title;
        return {};
    }
    void evaluate(ViewId view, std::string script) override { scripts.emplace_back(view, std::move(script)); }

    std::vector<WindowSpec> created;
    std::map<ViewId, std::string> titles;
    std::vector<std::pair<ViewId, std::string>> scripts;
};

}  // namespace parsolet::fake
