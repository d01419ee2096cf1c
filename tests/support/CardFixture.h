#pragma once

#include "platform/fake/FakePasteboard.h"
#include "popup/PopupCardView.h"
#include "popup/PopupViewModel.h"
#include "rewrite/RewriteClient.h"
#include "support/AppStateFixture.h"
#include "support/FakeProviderStreamer.h"
#include "support/FakeTextInjector.h"

#include <memory>

namespace lexiward {

/** A shown card over a session with a scripted OpenAI stream and fake injector and clipboard. */
struct CardFixture {
    CardFixture()
    {
        fixture->useProvider(LLMProvider::openAI);
        fixture->state().setApiKey(u"sk-test"_qs);
        client = std::make_unique<RewriteClient>(fixture->state(), streamer);
        model = std::make_unique<PopupViewModel>(*client, injector, pasteboard);
        card = std::make_unique<PopupCardView>(*model);
        card->show();
    }

    std::unique_ptr<AppStateFixture> fixture = std::make_unique<AppStateFixture>();
    std::shared_ptr<FakeProviderStreamer> streamer = std::make_shared<FakeProviderStreamer>();
    std::unique_ptr<RewriteClient> client;
    FakeTextInjector injector;
    FakePasteboard pasteboard;
    std::unique_ptr<PopupViewModel> model;
    std::unique_ptr<PopupCardView> card;
};

}  // namespace lexiward
