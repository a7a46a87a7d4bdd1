#pragma once

#include <QValidator>

// Turns letters into capitals as they are typed or pasted, as an edit
// control with the upper-case style does.
class UpperCaseValidator : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString& input, int& position) const override;
};
