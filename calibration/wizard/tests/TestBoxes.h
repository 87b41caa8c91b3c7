#pragma once
// The message-box service of the dialog tests.
#include <string>
#include <vector>

#include <MessageBox.h>

struct SBox {
    std::string text, caption;
};

// Records every box and answers from a script (Yes by default for questions).
class CBoxes : public platform::IMessageBoxService {
public:
    std::vector<SBox> shown;
    std::vector<unsigned> flags;  // of each box shown
    std::vector<int> answers;
    int Show(const std::string& text, const std::string& caption, unsigned f) override
    {
        shown.push_back({text, caption});
        flags.push_back(f);
        if (!answers.empty()) {
            const int a = answers.front();
            answers.erase(answers.begin());
            return a;
        }
        return (f & 0xF) == platform::MB_YESNO ? platform::IDYES : platform::IDOK;
    }
    void ShowAsync(const std::string& text, const std::string& caption, unsigned flags) override
    {
        Show(text, caption, flags);
    }
};
