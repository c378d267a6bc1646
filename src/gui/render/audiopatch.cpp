// The audio patch: the Left and Right selectors and the patch list behind
// them. What the choice comes to is updatePatch()'s (core/render/audiopatch.h).
#include "windowInit.h"

#include <QColor>
#include <QComboBox>
#include <QPalette>

#include "render/audiopatch.h"

namespace {

// The selectors' button colours, dark like the rest of the window.
QColor lookColour(PatchLook look)
{
    switch (look) {
    case PatchLook::Duplicate:
        return QColor(55, 0, 0);
    case PatchLook::Omitted:
        return QColor(35, 35, 35);
    case PatchLook::Normal:
        break;
    }
    return QColor(53, 53, 53);
}

struct PatchSelector
{
    QComboBox *box = nullptr;
    int index = 0;
};

// Every combo box among the window's children whose object name holds
// "_patch_", in child order (Left before Right), with its patch list index.
std::vector<PatchSelector> patchSelectors(const QObject &window)
{
    std::vector<PatchSelector> selectors;
    const QList<QComboBox *> boxes = window.findChildren<QComboBox *>();
    for (QComboBox *box : boxes) {
        if (const std::optional<int> index = patchSelectorIndex(box->objectName()))
            selectors.push_back({box, *index});
    }
    return selectors;
}

} // namespace

void Mywindow::setupPatchSelectors()
{
    const QStringList patchlist = prefs.texts("patchlist");
    for (const PatchSelector &selector : patchSelectors(*this)) {
        selector.box->addItems(patchItems());
        const QString entry = selector.index >= 0 && selector.index < patchlist.size()
            ? patchlist.at(selector.index)
            : QString();
        selector.box->setCurrentIndex(patchItemIndex(entry));
        connect(selector.box, &QComboBox::textActivated, this, &Mywindow::setPatch);
    }
    // Writes the selectors back into `patchlist`: a stored entry that no item
    // shows becomes "Omit" there too.
    setPatch();
}

void Mywindow::setPatch(const QString & /*text*/)
{
    const std::vector<PatchSelector> selectors = patchSelectors(*this);
    std::vector<PatchSelection> selections;
    for (const PatchSelector &selector : selectors)
        selections.push_back({selector.index, selector.box->currentText()});
    const PatchState state = updatePatch(prefs.texts("patchlist"), selections);
    prefs.setTexts("patchlist", state.patchlist);

    for (const PatchSelector &selector : selectors) {
        if (selector.index < 0 || selector.index >= patchListSize)
            continue;
        // Setting the item from here fires no activated signal, so this
        // doesn't call itself.
        selector.box->setCurrentIndex(state.itemIndex[selector.index]);
        QPalette palette = selector.box->palette();
        palette.setColor(QPalette::Button, lookColour(state.look[selector.index]));
        selector.box->setPalette(palette);
    }
}
